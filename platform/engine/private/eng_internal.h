// What the graphics engine's files share: engine devices (HDEV), surfaces and
// palettes behind their handles, the registry of engine-made objects, and the
// batch setting and step logic of the enumerations.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "klcore/core.h"
#include "klwin/winddi.h"

namespace kl::eng {

// One engine device: what EngGetDriverName/EngGetPrinterDataFileName answer, and
// the driver's hooks and PDEV once it is enabled.
struct Device {
  std::u16string driverPath;
  std::u16string dataFile;
  DHPDEV dhpdev = nullptr;
  PFN hooks[INDEX_LAST] = {};
};

// Creates a device record and returns its handle.
HDEV NewDevice(const std::u16string& driverPath, const std::u16string& dataFile);
// Sets the PDEV and hook table of a device (either may be null to leave it).
void SetDevice(HDEV hdev, DHPDEV dhpdev, const PFN* hooks);
[[nodiscard]] std::shared_ptr<Device> FindDevice(HDEV hdev);
void DeleteDevice(HDEV hdev);
// The hook of the device behind a surface, or nullptr.
PFN SurfaceHook(const SURFOBJ* pso, ULONG index);

struct Surface {
  SURFOBJ so = {};
  std::unique_ptr<BYTE[]> bits;  // engine-owned bits (null for caller bits and device surfaces)
  FLONG hooks = 0;
  bool banding = false;
};

// The surface of a SURFOBJ the engine handed out (EngLockSurface), or nullptr.
[[nodiscard]] std::shared_ptr<Surface> FindSurface(const SURFOBJ* pso);
// Bits per pixel of a bitmap format (0 for an unknown one).
ULONG FormatBits(ULONG iFormat);

// Engine-made objects are registered under their public address, so a service
// function can tell an object it made from anything else.
enum class ObjKind { Clip, Path, Brush, Xlate, Xform, Font, String };
void Register(ObjKind k, const void* p);
void Unregister(ObjKind k, const void* p);
bool IsRegistered(ObjKind k, const void* p);
// The engine object T of kind k at a public address the engine handed out, or nullptr.
template <class T>
T* AsRegistered(ObjKind k, void* p) {
  return IsRegistered(k, p) ? reinterpret_cast<T*>(p) : nullptr;
}
// Unregisters and deletes such an object; any other address is left alone.
template <class T>
void DeleteRegistered(ObjKind k, void* p) {
  T* t = AsRegistered<T>(k, p);
  if (!t) return;
  Unregister(k, p);
  delete t;
}

// Batch setting of the enumerations (KLTestSetEnumBatch).
struct BatchSetting {
  ULONG maxItems = 0;
  ULONG flags = 0;
};
BatchSetting CurrentBatchSetting();

// The step logic shared by CLIPOBJ_bEnum and STROBJ_bEnum: Start fixes the item
// count and takes the batch setting; Next gives the next batch [*first, *first +
// *count) limited to room items and says whether more follow.
class Batcher {
 public:
  void Start(size_t total);
  [[nodiscard]] bool Next(size_t room, size_t* first, size_t* count);
  bool Started() const { return started_; }

 private:
  size_t total_ = 0, pos_ = 0;
  BatchSetting set_;
  bool started_ = false, lastEmpty_ = false, emptyGiven_ = false, done_ = false;
};

}  // namespace kl::eng
