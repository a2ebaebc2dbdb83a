// A small tree model of ASN.1 BER data and, on it, an SNMP version 1 message with a
// list of variable bindings that can be built, encoded and decoded. No code path of
// the plug-in uses them yet.
#pragma once

#include <windows.h>

namespace monplug {

// A BER length: the short form, or 0x80 | n and n bytes, most significant first.
struct BerLength {
  int encodedSize = 0;  // number of encoded bytes, 0 = invalid
  BYTE encoded[5] = {};
  int value = 0;

  BerLength() = default;
  explicit BerLength(int v) { Set(v); }
  void Set(int v);
  // Reads a length from at most available bytes: 1, or 0 (invalid) when the long
  // form announces 0 or more than 4 bytes, runs past the bytes or exceeds 2^31 - 1.
  int Decode(const BYTE* bytes, DWORD available);
};
static_assert(sizeof(BerLength) == 16);

constexpr BYTE kBerInteger = 0x02;
constexpr BYTE kBerOctetString = 0x04;
constexpr BYTE kBerNull = 0x05;
constexpr BYTE kBerOid = 0x06;
constexpr BYTE kBerSequence = 0x30;
// Deeper trees are refused by the decoder.
constexpr int kBerMaxDepth = 32;

class BerElement {
 public:
  BerElement(BYTE tag, int length, const BYTE* content, DWORD contentSize, int extra1 = 0, int extra2 = 0);
  BerElement(const BerElement&) = delete;
  BerElement& operator=(const BerElement&) = delete;
  virtual ~BerElement();

  static bool IsConstructedTag(BYTE tag) { return tag == kBerSequence || (tag & 0xA0) == 0xA0; }
  bool IsConstructed() const { return IsConstructedTag(tag_); }
  // 1 + the length's bytes + the content's length (the children's, for a
  // constructed element); the length is set from it.
  int TotalLength();
  // The whole encoding into Encoded(): its length, or -1 for a primitive element
  // whose tag is not INTEGER, OCTET STRING, NULL or OBJECT IDENTIFIER.
  int Encode();
  // Gives the element the bytes to decode (a copy); FALSE when out of memory.
  BOOL SetEncoded(const BYTE* bytes, DWORD size);
  // Parses Encoded(): 1 decoded, 0 malformed (a bad length leaves it invalid).
  int Decode();
  void Clear();
  int TagClass() const;

  // The element takes the child; FALSE (child untouched) for NULL.
  BOOL AddChild(BerElement* child);
  // Unlinks a direct child without deleting it.
  BOOL RemoveChild(BerElement* child);
  BerElement* FirstChild() const { return first_; }
  BerElement* LastChild() const { return last_; }
  BerElement* Next() const { return next_; }
  int ChildCount() const;

  BYTE Tag() const { return tag_; }
  const BerLength& Length() const { return length_; }
  const BYTE* Content() const { return content_; }
  DWORD ContentSize() const { return contentSize_; }
  const BYTE* Encoded() const { return encoded_; }
  DWORD EncodedSize() const { return encodedSize_; }
  int Extra1() const { return extra1_; }
  int Extra2() const { return extra2_; }

 protected:
  int DecodeAt(int depth);
  void DeleteChildren();

 private:
  void WriteInto(BYTE* out) const;

  BYTE tag_ = 0;
  BerLength length_;
  BYTE* content_ = nullptr;
  DWORD contentSize_ = 0;
  int extra1_ = 0, extra2_ = 0;
  BYTE* encoded_ = nullptr;
  DWORD encodedSize_ = 0;
  BerElement* first_ = nullptr;
  BerElement* last_ = nullptr;
  BerElement* next_ = nullptr;
};

// The community a new message carries: HKLM "Software\Kolva\PWT3" value
// "Community" (1 to 32 printable characters), "velkor" when it is not set.
void SnmpCommunitySetting(char* out, DWORD size);

class SnmpMessage : public BerElement {
 public:
  SnmpMessage(BYTE pduType, LONG requestId);
  // A message decoded from bytes; IsDecoded() tells whether they held one.
  SnmpMessage(const BYTE* bytes, DWORD size);
  ~SnmpMessage() override;

  int IsDecoded() const { return decoded_; }
  const char* Community() const { return community_; }
  // Appends SEQUENCE { OBJECT IDENTIFIER oid, NULL }: 0, or -1 out of memory.
  int AddBinding(const BYTE* oid, DWORD oidSize);
  // 0 built, 1 already built, -1 no binding, -2 no PDU type, -3 .. -7 out of memory.
  int Build();
  // Build, then the encoding (NULL and 0 when Build failed).
  const BYTE* EncodedBytes();
  DWORD EncodedBytesSize();
  void ResetIterator();
  // The next binding's OID and value contents: 0, or -1 at the end.
  int NextBinding(const BYTE** oid, DWORD* oidSize, const BYTE** value, DWORD* valueSize);

 private:
  char community_[256] = {};
  BYTE pduType_ = 0;
  LONG requestId_ = 0;
  BYTE errorStatus_ = 0, errorIndex_ = 0;
  int bindingCount_ = 0;
  int dirty_ = 1;
  int decoded_ = 0;
  BerElement* iterator_ = nullptr;
  BerElement* bindings_ = nullptr;
  BerElement* bindingsParent_ = nullptr;  // the PDU holding the bindings, or none
};

}  // namespace monplug
