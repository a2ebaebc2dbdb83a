// BER elements and the SNMP message. The decoder checks every length against the
// bytes it has and refuses trees deeper than kBerMaxDepth; INTEGERs are encoded as
// BER asks, big-endian in the fewest bytes.
#include "ber.h"

#include <cstring>

#include "objmem.h"
#include "regstate.h"

namespace monplug {

namespace {

// Builds and reads trees of BER elements and, on top of them, SNMP messages. Each element owns
// copies of its content and encoded bytes and, through a linked list, its children. To encode,
// TotalLength sets the lengths of the tree and WriteInto then relies on them; to decode,
// SetEncoded stores the bytes and Decode hands each child a copy of its part. SnmpMessage is
// itself the root of its tree, and its bindings list belongs to the message until Build puts it
// under the PDU, which bindingsParent_ records.
BYTE* CopyOf(const BYTE* bytes, DWORD size) {
  if (!bytes || size == 0) return nullptr;
  BYTE* p = NewBytes(size);
  if (p) std::memcpy(p, bytes, size);
  return p;
}

bool KnownPrimitive(BYTE tag) {
  return tag == kBerInteger || tag == kBerOctetString || tag == kBerNull || tag == kBerOid;
}

// The two's-complement bytes of v, big-endian, without redundant leading bytes.
DWORD MinimalInteger(LONG v, BYTE out[4]) {
  BYTE all[4] = {static_cast<BYTE>(static_cast<DWORD>(v) >> 24), static_cast<BYTE>(static_cast<DWORD>(v) >> 16),
                 static_cast<BYTE>(static_cast<DWORD>(v) >> 8), static_cast<BYTE>(v)};
  int from = 0;
  // A leading 00 or FF may go only while the next byte's top bit still shows the same sign: 127
  // gives 7F, 128 gives 00 80, -128 gives 80. The last byte stays, so 0 gives 00.
  while (from < 3 && ((all[from] == 0x00 && !(all[from + 1] & 0x80)) || (all[from] == 0xFF && (all[from + 1] & 0x80))))
    ++from;
  DWORD n = static_cast<DWORD>(4 - from);
  std::memcpy(out, all + from, n);
  return n;
}

}  // namespace

// Below 128 the length is a single byte; from there on the first byte is 80 plus the count of
// big-endian bytes that follow, so 300 becomes 82 01 2C. A negative value leaves the object reset,
// which TotalLength turns into its failure result 0.
void BerLength::Set(int v) {
  *this = BerLength{};
  if (v < 0) return;
  value = v;
  if (v < 128) {
    encodedSize = 1;
    encoded[0] = static_cast<BYTE>(v);
    return;
  }
  int n = v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1;
  encoded[0] = static_cast<BYTE>(0x80 | n);
  for (int i = 0; i < n; ++i) encoded[1 + i] = static_cast<BYTE>(static_cast<unsigned>(v) >> (8 * (n - 1 - i)));
  encodedSize = 1 + n;
}

int BerLength::Decode(const BYTE* bytes, DWORD available) {
  *this = BerLength{};
  if (!bytes || available == 0) return 0;
  if (!(bytes[0] & 0x80)) {
    encodedSize = 1;
    encoded[0] = bytes[0];
    value = bytes[0];
    return 1;
  }
  DWORD n = bytes[0] & 0x7Fu;
  // Refuses 80, the indefinite form, and counts that run past the bytes at hand. A longer form
  // than needed is accepted: 81 05 gives value 5 and encodedSize 2.
  if (n == 0 || n > 4 || n + 1 > available) return 0;
  unsigned long long v = 0;
  for (DWORD i = 0; i < n; ++i) v = v << 8 | bytes[1 + i];
  if (v > 0x7FFFFFFFull) return 0;
  std::memcpy(encoded, bytes, n + 1);
  encodedSize = static_cast<int>(n + 1);
  value = static_cast<int>(v);
  return 1;
}

BerElement::BerElement(BYTE tag, int length, const BYTE* content, DWORD contentSize, int extra1, int extra2)
    : tag_(tag), length_(length), extra1_(extra1), extra2_(extra2) {
  content_ = CopyOf(content, contentSize);
  contentSize_ = content_ ? contentSize : 0;
}

BerElement::~BerElement() { Clear(); }

void BerElement::DeleteChildren() {
  while (BerElement* c = first_) {
    first_ = c->next_;
    DeleteObject(c);
  }
  last_ = nullptr;
}

void BerElement::Clear() {
  tag_ = 0;
  length_ = BerLength{};
  FreeBytes(content_);
  content_ = nullptr;
  contentSize_ = 0;
  FreeBytes(encoded_);
  encoded_ = nullptr;
  encodedSize_ = 0;
  DeleteChildren();
}

// Takes over the child, which DeleteChildren frees later. The child must not sit in another list,
// since its next_ is overwritten.
BOOL BerElement::AddChild(BerElement* child) {
  if (!child) return FALSE;
  child->next_ = nullptr;
  if (last_) last_->next_ = child;
  else first_ = child;
  last_ = child;
  return TRUE;
}

BOOL BerElement::RemoveChild(BerElement* child) {
  BerElement* prev = nullptr;
  for (BerElement* c = first_; c; prev = c, c = c->next_) {
    if (c != child) continue;
    if (prev) prev->next_ = c->next_;
    else first_ = c->next_;
    if (last_ == c) last_ = prev;
    c->next_ = nullptr;
    return TRUE;
  }
  return FALSE;
}

int BerElement::ChildCount() const {
  int n = 0;
  for (BerElement* c = first_; c; c = c->next_) ++n;
  return n;
}

// Sets length_ throughout the subtree, children first, and returns header plus content: two
// one-byte INTEGERs take 3 bytes each, so a SEQUENCE of them has length 6 and total 8.
int BerElement::TotalLength() {
  long long content;
  if (IsConstructed()) {
    content = 0;
    for (BerElement* c = first_; c; c = c->next_) content += c->TotalLength();
  } else if (KnownPrimitive(tag_)) {
    content = contentSize_;
  } else {
    content = length_.value;
  }
  // The limit leaves room for the tag and up to 5 length bytes, so the returned sum still fits an
  // int. Larger content fails through Set(-1).
  if (content > 0x7FFFFFF0ll) content = -1;
  length_.Set(static_cast<int>(content));
  return length_.encodedSize ? 1 + length_.encodedSize + length_.value : 0;
}

void BerElement::WriteInto(BYTE* out) const {
  out[0] = tag_;
  std::memcpy(out + 1, length_.encoded, static_cast<size_t>(length_.encodedSize));
  BYTE* at = out + 1 + length_.encodedSize;
  if (IsConstructed()) {
    for (BerElement* c = first_; c; c = c->next_) {
      c->WriteInto(at);
      at += 1 + c->length_.encodedSize + c->length_.value;
    }
  } else if (contentSize_) {
    std::memcpy(at, content_, contentSize_);
  }
}

// Encodes each child on its own first, which finds unknown primitives deeper in the tree and
// leaves the children with their own bytes. This element's old encoding is replaced only once
// everything has succeeded, so a failure keeps it.
int BerElement::Encode() {
  // Every element of the tree must be one the encoder knows.
  if (!IsConstructed() && !KnownPrimitive(tag_)) return -1;
  for (BerElement* c = first_; IsConstructed() && c; c = c->next_)
    if (c->Encode() < 0) return -1;
  int total = TotalLength();
  if (total <= 0) return -1;
  BYTE* out = NewBytes(static_cast<DWORD>(total));
  if (!out) return -1;
  WriteInto(out);
  FreeBytes(encoded_);
  encoded_ = out;
  encodedSize_ = static_cast<DWORD>(total);
  return total;
}

BOOL BerElement::SetEncoded(const BYTE* bytes, DWORD size) {
  FreeBytes(encoded_);
  encoded_ = CopyOf(bytes, size);
  encodedSize_ = encoded_ ? size : 0;
  return encoded_ != nullptr || size == 0;
}

int BerElement::Decode() { return DecodeAt(0); }

int BerElement::DecodeAt(int depth) {
  if (depth > kBerMaxDepth || !encoded_ || encodedSize_ < 2) return 0;
  DeleteChildren();
  FreeBytes(content_);
  content_ = nullptr;
  contentSize_ = 0;
  tag_ = encoded_[0];
  if (!length_.Decode(encoded_ + 1, encodedSize_ - 1)) return 0;
  const DWORD header = 1 + static_cast<DWORD>(length_.encodedSize);
  const DWORD size = static_cast<DWORD>(length_.value);
  // The length's Decode has checked that the header fits, so the subtraction can't wrap. Bytes
  // left over after the element are allowed here.
  if (size > encodedSize_ - header) {
    length_ = BerLength{};
    return 0;
  }
  const BYTE* content = encoded_ + header;
  if (!IsConstructed()) {
    content_ = CopyOf(content, size);
    contentSize_ = content_ ? size : 0;
    return content_ || size == 0;
  }
  // For 30 03 02 01 05 the size is 3; the child has a 2-byte header and length 1, so childTotal is
  // 3 and the loop ends exactly at size.
  for (DWORD at = 0; at < size;) {
    const DWORD left = size - at;
    BerLength childLength;
    if (left < 2 || !childLength.Decode(content + at + 1, left - 1)) return 0;
    const DWORD childHeader = 1 + static_cast<DWORD>(childLength.encodedSize);
    if (static_cast<DWORD>(childLength.value) > left - childHeader) return 0;
    const DWORD childTotal = childHeader + static_cast<DWORD>(childLength.value);
    BerElement* child = NewObject<BerElement>(static_cast<BYTE>(0), 0, nullptr, 0u);
    if (!child) return 0;
    // The child joins the tree before it is decoded, so after a failure further down it is still
    // owned and freed with its parent.
    AddChild(child);
    if (!child->SetEncoded(content + at, childTotal) || !child->DecodeAt(depth + 1)) return 0;
    at += childTotal;
  }
  return 1;
}

int BerElement::TagClass() const {
  if (!IsConstructed()) return tag_ & 0xA0;
  return last_ ? last_->TagClass() : 0;
}

void SnmpCommunitySetting(char* out, DWORD size) {
  char value[64];
  Registry pwt(HKEY_LOCAL_MACHINE, kPwtKey, FALSE, 0);
  pwt.ReadString("Community", "", value, sizeof value);
  size_t n = std::strlen(value);
  bool usable = n >= 1 && n <= 32;
  for (size_t i = 0; i < n && usable; ++i) usable = value[i] > 0x20 && value[i] < 0x7F;
  CopyText(out, size, usable ? value : "velkor");
}

SnmpMessage::SnmpMessage(BYTE pduType, LONG requestId)
    : BerElement(kBerSequence, 0, nullptr, 0), pduType_(pduType), requestId_(requestId) {
  SnmpCommunitySetting(community_, sizeof community_);
  bindings_ = NewObject<BerElement>(kBerSequence, 0, nullptr, 0u);
}

SnmpMessage::SnmpMessage(const BYTE* bytes, DWORD size) : BerElement(kBerSequence, 0, nullptr, 0) {
  dirty_ = 0;
  if (!SetEncoded(bytes, size) || !Decode() || Tag() != kBerSequence) return;
  // The second child is read as the community and the last as the PDU, whose own last child is the
  // bindings list. bindings_ then points into the decoded tree, and bindingsParent_ keeps the
  // destructor from freeing it twice.
  BerElement* second = FirstChild() ? FirstChild()->Next() : nullptr;
  if (second && !second->IsConstructed()) {
    DWORD n = second->ContentSize() < sizeof community_ - 1 ? second->ContentSize() : sizeof community_ - 1;
    if (n) std::memcpy(community_, second->Content(), n);
    community_[n] = 0;
  }
  BerElement* pdu = LastChild();
  if (pdu && pdu->IsConstructed() && pdu->LastChild() && pdu->LastChild()->IsConstructed()) {
    bindings_ = pdu->LastChild();
    bindingsParent_ = pdu;
    pduType_ = pdu->Tag();
  }
  iterator_ = nullptr;
  decoded_ = 1;
}

SnmpMessage::~SnmpMessage() {
  // Bindings not (or no longer) in the tree are the message's own.
  if (!bindingsParent_) DeleteObject(bindings_);
}

// Adds a SEQUENCE of the OID and a NULL in the value's place. Nothing owns the three parts until
// they are linked, so a failure deletes each one.
int SnmpMessage::AddBinding(const BYTE* oid, DWORD oidSize) {
  if (!bindings_) return -1;
  BerElement* pair = NewObject<BerElement>(kBerSequence, 0, nullptr, 0u);
  BerElement* id = NewObject<BerElement>(kBerOid, static_cast<int>(oidSize), oid, oidSize);
  BerElement* null = NewObject<BerElement>(kBerNull, 0, nullptr, 0u);
  if (!pair || !id || !null || (oidSize && !id->Content())) {
    DeleteObject(pair);
    DeleteObject(id);
    DeleteObject(null);
    return -1;
  }
  pair->AddChild(id);
  pair->AddChild(null);
  bindings_->AddChild(pair);
  ++bindingCount_;
  dirty_ = 1;
  return 0;
}

// Returns 0 after a fresh build, 1 when the last encoding still holds and a negative code on
// failure. If building fails midway, dirty_ stays set, and the next call drops the partial tree
// and starts again.
int SnmpMessage::Build() {
  if (bindingCount_ == 0 || !bindings_) return -1;
  if (pduType_ == 0) return -2;
  if (!dirty_) return 1;
  // The bindings must leave the old PDU first, or DeleteChildren would free them along with it.
  if (bindingsParent_) {
    bindingsParent_->RemoveChild(bindings_);
    bindingsParent_ = nullptr;
  }
  DeleteChildren();
  const BYTE zero = 0;
  BYTE id[4];
  DWORD idSize = MinimalInteger(requestId_, id);
  BerElement* version = NewObject<BerElement>(kBerInteger, 1, &zero, 1u);
  if (!version) return -3;
  AddChild(version);
  const DWORD communitySize = static_cast<DWORD>(std::strlen(community_));
  BerElement* community = NewObject<BerElement>(kBerOctetString, static_cast<int>(communitySize),
                                                reinterpret_cast<const BYTE*>(community_), communitySize);
  if (!community) return -4;
  AddChild(community);
  BerElement* pdu = NewObject<BerElement>(pduType_, 0, nullptr, 0u);
  if (!pdu) return -5;
  AddChild(pdu);
  BerElement* request = NewObject<BerElement>(kBerInteger, static_cast<int>(idSize), id, idSize);
  if (!request) return -6;
  pdu->AddChild(request);
  BerElement* status = NewObject<BerElement>(kBerInteger, 1, &errorStatus_, 1u);
  BerElement* index = NewObject<BerElement>(kBerInteger, 1, &errorIndex_, 1u);
  if (!status || !index) {
    DeleteObject(status);
    DeleteObject(index);
    return -7;
  }
  pdu->AddChild(status);
  pdu->AddChild(index);
  // Attached last, so that an earlier failure leaves the bindings with the message and not in a
  // half-built tree.
  pdu->AddChild(bindings_);
  bindingsParent_ = pdu;
  if (Encode() < 0) return -3;
  dirty_ = 0;
  return 0;
}

const BYTE* SnmpMessage::EncodedBytes() { return Build() >= 0 ? Encoded() : nullptr; }

DWORD SnmpMessage::EncodedBytesSize() { return Build() >= 0 ? EncodedSize() : 0; }

void SnmpMessage::ResetIterator() { iterator_ = nullptr; }

// The pointers handed out belong to the tree. iterator_ moves before the pair is checked, so a
// malformed pair returns -1 just like the end of the list, while another call goes on with the
// pair after it.
int SnmpMessage::NextBinding(const BYTE** oid, DWORD* oidSize, const BYTE** value, DWORD* valueSize) {
  if (!bindings_) return -1;
  BerElement* next = iterator_ ? iterator_->Next() : bindings_->FirstChild();
  if (!next) return -1;
  iterator_ = next;
  BerElement* first = next->IsConstructed() ? next->FirstChild() : nullptr;
  BerElement* second = first ? first->Next() : nullptr;
  if (!second) return -1;
  if (oid) *oid = first->Content();
  if (oidSize) *oidSize = first->ContentSize();
  if (value) *value = second->Content();
  if (valueSize) *valueSize = second->ContentSize();
  return 0;
}

}  // namespace monplug
