// The journal recorder's clip cache: SendClip writes a ClipRecord (and before a
// complex region its clip-path group) only when the clip of a drawing call differs
// from the last one sent on the page; ResetClipCache starts a page without clipping.
#include <windows.h>

#include <utility>

#include "jnlprivate.h"

namespace {

const RECTL kNoClipRect = {-1, -1, -1, -1};

bool SameRect(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Deletes the engine's path of a clip region on every way out.
struct ClipPath {
  PATHOBJ* ppo;
  ~ClipPath() {
    if (ppo) EngDeletePath(ppo);
  }
};

}  // namespace

void ResetClipCache(JnlPrivate* priv) {
  priv->dwLastClipUniq = 0;
  priv->rclLastClip = kNoClipRect;
  priv->dwFlags &= ~JNLF_COMPLEX_CLIP;
}

BOOL SendClip(PDEV* pdev, CLIPOBJ* pco) {
  JnlPrivate* priv = JnlPriv(pdev);
  const BYTE complexity = pco ? pco->iDComplexity : static_cast<BYTE>(DC_TRIVIAL);
  JnlWriter w(pdev);

  if (complexity == DC_RECT) {
    // Compared in the form it is sent in, so a reversed rectangle is not sent again
    // for every call.
    RECTL r = pco->rclBounds;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (!(priv->dwFlags & JNLF_COMPLEX_CLIP) && SameRect(r, priv->rclLastClip)) return TRUE;
    ClipRecord rec = {KLJR_CLIP, KLJ_CLIP_RECT};
    w.Put(rec).Put(r);
    priv->rclLastClip = r;
    priv->dwFlags &= ~JNLF_COMPLEX_CLIP;
    return w.ok();
  }

  if (complexity == DC_COMPLEX) {
    if (!(priv->dwFlags & JNLF_COMPLEX_CLIP)) {
      priv->dwFlags |= JNLF_COMPLEX_CLIP;
      priv->dwLastClipUniq = 0;
      priv->rclLastClip = kNoClipRect;
    }
    if (pco->iUniq == 0 || pco->iUniq != priv->dwLastClipUniq) {
      // Without the region's path no -4 may follow: it would name the previous
      // region of the page (or none). The call fails and the region is tried again
      // on the next one.
      ClipPath path{CLIPOBJ_ppoGetPath(pco)};
      if (!path.ppo) {
        priv->dwLastClipUniq = 0;
        return FALSE;
      }
      if (!SendPathGroup(pdev, path.ppo, KLJ_PATH_CLIP, nullptr, nullptr, nullptr, nullptr, KLJ_FILL_ALTERNATE,
                         KLJ_MIX_CLIP_PATH)) {
        priv->dwLastClipUniq = 0;
        return FALSE;
      }
      priv->dwLastClipUniq = pco->iUniq;
    }
    ClipRecord rec = {KLJR_CLIP, KLJ_CLIP_PATH};
    w.Put(rec);
    return w.ok();
  }

  // No clipping (trivial or no clip object).
  if (!(priv->dwFlags & JNLF_COMPLEX_CLIP) && SameRect(priv->rclLastClip, kNoClipRect)) return TRUE;
  ClipRecord rec = {KLJR_CLIP, KLJ_CLIP_NONE};
  w.Put(rec);
  priv->dwFlags &= ~JNLF_COMPLEX_CLIP;
  priv->rclLastClip = kNoClipRect;
  return w.ok();
}
