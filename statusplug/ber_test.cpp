// The BER classes: lengths, the SNMP message's bytes (by hand, and read back by
// openssl asn1parse and by pyasn1), messages written by pyasn1 read back, and
// malformed input refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ber.h"
#include "klroot.h"
#include "klrun.h"
#include "objmem.h"
#include "regstate.h"

namespace monplug {
namespace {

// The length is passed along because encodings contain zero bytes; a string built from the pointer
// alone would end at the first one.
std::string Bytes(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Copies just the encodedSize bytes in use, so the unused tail of the five-byte array never enters
// a comparison. An invalid length gives an empty string.
std::string Len(int v) {
  BerLength l(v);
  return Bytes(l.encoded, static_cast<DWORD>(l.encodedSize));
}

const BYTE kSysDescr[] = {0x2B, 6, 1, 2, 1, 1, 1, 0};  // 1.3.6.1.2.1.1.1.0
const BYTE kSysName[] = {0x2B, 6, 1, 2, 1, 1, 5, 0};   // 1.3.6.1.2.1.1.5.0

TEST(BerLength, ShortAndLongForms) {
  // The explicit count keeps the zero byte in the expected string; without it the literal would be
  // taken as empty.
  EXPECT_EQ(Len(0), std::string("\x00", 1));
  EXPECT_EQ(Len(127), "\x7F");
  // 128 is the first value that seven bits cannot hold: 0x80 | 1 announces one byte, and 0x80
  // follows.
  EXPECT_EQ(Len(128), "\x81\x80");
  EXPECT_EQ(Len(0x10000), std::string("\x83\x01\x00\x00", 4));
  EXPECT_EQ(Len(0x7FFFFFFF), "\x84\x7F\xFF\xFF\xFF");
  EXPECT_EQ(BerLength(-1).encodedSize, 0);
  struct Case {
    std::string bytes;
    int ok, value;
  };
  // Refused in turn: five announced bytes, none announced, two announced with one present, and 80
  // 00 00 00, which is 2^31. The accepted long form 82 01 00 gives 1 x 256 + 0 = 256.
  const Case cases[] = {{"\x85\x01\x02\x03\x04\x05", 0, 0}, {"\x80", 0, 0},        {"\x82\x01", 0, 0},
                        {std::string("\x84\x80\x00\x00\x00", 5), 0, 0},     {std::string("\x82\x01\x00", 3), 1, 256}, {"\x7F", 1, 127}};
  for (const Case& c : cases) {
    BerLength l;
    EXPECT_EQ(l.Decode(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size())), c.ok);
    EXPECT_EQ(l.value, c.value);
    if (!c.ok) {
      EXPECT_EQ(l.encodedSize, 0);
    }
  }
}

class Snmp : public kltest::RootTest {
 protected:
  // Every OID is passed with a size of 8, so an array given here must hold at least 8 bytes. The
  // encoding is copied into a string because the message ends with this function; a failed build
  // gives an empty string.
  std::string Built(BYTE pdu, LONG id, std::initializer_list<const BYTE*> oids) {
    SnmpMessage m(pdu, id);
    for (const BYTE* oid : oids) EXPECT_EQ(m.AddBinding(oid, 8), 0);
    const BYTE* p = m.EncodedBytes();
    return p ? Bytes(p, m.EncodedBytesSize()) : "";
  }
  // The path is the same on every call, so a saved message has to be read before the next one is
  // saved.
  std::string Save(const std::string& bytes) {
    std::string path = root_ + "/message.der";
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(Snmp, AGetRequestIsBuiltByteForByte) {
  // The lengths nest: a binding holds 10 + 2 = 12 bytes (0C), the list 14 (0E), the PDU 3 x 3 + 16
  // = 25 (19), and the message 3 + 8 + 27 = 38 (26). With the outer header that makes 40 bytes.
  const std::string expected =
      std::string("\x30\x26\x02\x01\x00\x04\x06velkor\xA0\x19\x02\x01\x01\x02\x01\x00\x02\x01\x00"
                  "\x30\x0E\x30\x0C\x06\x08\x2B\x06\x01\x02\x01\x01\x01\x00\x05\x00",
                  40);
  EXPECT_EQ(Built(0xA0, 1, {kSysDescr}), expected);
  struct Case {
    LONG id;
    std::string bytes;  // the request id's INTEGER
  };
  // INTEGER is two's complement in the fewest bytes. 128 needs a leading 00, since 80 alone would
  // read as -128, and -129 needs FF 7F, since 7F alone would read as 127.
  const Case cases[] = {{0, std::string("\x02\x01\x00", 3)}, {127, "\x02\x01\x7F"},
                        {128, std::string("\x02\x02\x00\x80", 4)}, {256, std::string("\x02\x02\x01\x00", 4)},
                        {-1, "\x02\x01\xFF"}, {-129, "\x02\x02\xFF\x7F"}, {0x7FFFFFFF, "\x02\x04\x7F\xFF\xFF\xFF"}};
  for (const Case& c : cases) {
    std::string m = Built(0xA1, c.id, {kSysDescr});
    // The request id starts at 15: outer header 2, version 3, community 8, PDU header 2. This
    // holds while the community has six characters and the lengths stay in the short form.
    EXPECT_EQ(m.substr(15, c.bytes.size()), c.bytes) << c.id;
  }
}

TEST_F(Snmp, IndependentDecodersReadTheMessageAsBuilt) {
  // The ids take one, three, one and four content bytes, so both signs and several widths pass
  // through the foreign decoders.
  for (LONG id : {1L, 65536L, -5L, 0x12345678L}) {
    SCOPED_TRACE(id);
    std::string file = Save(Built(0xA0, id, {kSysDescr, kSysName}));
    kltest::ProgramRun py =
        kltest::RunProgram("/usr/bin/python3", {kltest::SourceDir() + "/statusplug/testdata/snmp_check.py", "decode", file}, {});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out,
              "rest=0\nversion=0\ncommunity=velkor\npdu=pdu0\nrequest-id=" + std::to_string(id) +
                  "\nerror-status=0\nerror-index=0\nbinding=1.3.6.1.2.1.1.1.0 value=0500\n"
                  "binding=1.3.6.1.2.1.1.5.0 value=0500\n");
    kltest::ProgramRun ssl = kltest::RunProgram("/usr/bin/openssl", {"asn1parse", "-inform", "DER", "-in", file}, {});
    ASSERT_EQ(ssl.status, 0) << ssl.err;
    EXPECT_NE(ssl.out.find("OCTET STRING      :velkor"), std::string::npos) << ssl.out;
    EXPECT_NE(ssl.out.find("cont [ 0 ]"), std::string::npos);
    EXPECT_NE(ssl.out.find("OBJECT            :1.3.6.1.2.1.1.5.0"), std::string::npos);
    EXPECT_EQ(ssl.out.find("error"), std::string::npos);
  }
  kltest::ProgramRun ssl =
      kltest::RunProgram("/usr/bin/openssl", {"asn1parse", "-inform", "DER", "-in", Save(Built(0xA0, 1, {kSysDescr}))}, {});
  // Depth 2 places the INTEGER inside the PDU; the version, also an INTEGER, stands at depth 1 and
  // cannot match by mistake.
  EXPECT_NE(ssl.out.find("d=2  hl=2 l=   1 prim: INTEGER           :01"), std::string::npos)
      << "request id 1 is one byte 01\n" << ssl.out;
}

TEST_F(Snmp, AMessageWrittenByPyasn1IsReadBack) {
  std::string file = root_ + "/response.der";
  kltest::ProgramRun py =
      kltest::RunProgram("/usr/bin/python3", {kltest::SourceDir() + "/statusplug/testdata/snmp_check.py", "encode", file}, {});
  ASSERT_EQ(py.status, 0) << py.err;
  std::string bytes = ReadFile(file);
  SnmpMessage m(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  ASSERT_TRUE(m.IsDecoded());
  EXPECT_STREQ(m.Community(), "private");
  const BYTE* oid = nullptr;
  const BYTE* value = nullptr;
  DWORD oidSize = 0, valueSize = 0;
  // Bindings come in message order. The third call reports the end with -1, and ResetIterator
  // makes the first one readable again.
  ASSERT_EQ(m.NextBinding(&oid, &oidSize, &value, &valueSize), 0);
  EXPECT_EQ(Bytes(oid, oidSize), Bytes(kSysDescr, 8));
  EXPECT_EQ(Bytes(value, valueSize), "KL-C560");
  ASSERT_EQ(m.NextBinding(&oid, &oidSize, &value, &valueSize), 0);
  EXPECT_EQ(Bytes(value, valueSize), "office");
  EXPECT_EQ(m.NextBinding(&oid, &oidSize, &value, &valueSize), -1);
  m.ResetIterator();
  EXPECT_EQ(m.NextBinding(&oid, &oidSize, &value, &valueSize), 0);
  EXPECT_EQ(m.TagClass(), 0) << "the last leaf is a universal primitive";
}

// An instance for each refusal: no binding gives -1 even with a valid type, and type 0 gives -2
// even with a binding.
TEST_F(Snmp, BuildNeedsBindingsAndAType) {
  SnmpMessage none(0xA0, 1);
  EXPECT_EQ(none.Build(), -1);
  EXPECT_EQ(none.EncodedBytes(), nullptr);
  EXPECT_EQ(none.EncodedBytesSize(), 0u);
  SnmpMessage untyped(0, 1);
  untyped.AddBinding(kSysDescr, 8);
  EXPECT_EQ(untyped.Build(), -2);
  SnmpMessage m(0xA0, 9);
  m.AddBinding(kSysDescr, 8);
  EXPECT_EQ(m.Build(), 0);
  EXPECT_EQ(m.Build(), 1) << "nothing changed";
  // Asking for the size runs Build again, which finds nothing changed, so this is the size of the
  // message with one binding.
  DWORD one = m.EncodedBytesSize();
  m.AddBinding(kSysName, 8);
  EXPECT_EQ(m.Build(), 0);
  // A second binding adds its 12 content bytes and a 2-byte header. The total grows from 40 to 54,
  // so no length leaves the short form and no header grows.
  EXPECT_EQ(m.EncodedBytesSize(), one + 14);
  // 0x41 is not a constructed tag, as 0x41 & 0xA0 is 0. The total of 4 is one tag byte, one length
  // byte and two content bytes.
  BerElement odd(0x41, 2, reinterpret_cast<const BYTE*>("ab"), 2);
  EXPECT_EQ(odd.Encode(), -1) << "a primitive tag the encoder does not know";
  EXPECT_EQ(odd.TotalLength(), 4) << "keeps its length";
}

TEST_F(Snmp, TheCommunityIsASettingWithItsDefault) {
  Registry pwt(HKEY_LOCAL_MACHINE, kPwtKey, TRUE, 0);
  pwt.WriteString("Community", "north7");
  EXPECT_NE(Built(0xA0, 1, {kSysDescr}).find("\x04\x06north7"), std::string::npos);
  // The space makes the value unusable. Each Built call creates a new message, so the changed
  // setting takes effect at once.
  pwt.WriteString("Community", "two words");
  EXPECT_NE(Built(0xA0, 1, {kSysDescr}).find("\x04\x06velkor"), std::string::npos) << "unusable: the default";
}

TEST(BerDecode, MalformedBytesAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* name;
    std::string bytes;
    int ok;
  };
  std::string deep, deepOk;
  // Each pass wraps the bytes so far in another SEQUENCE. This loop nests kBerMaxDepth + 2 = 34 of
  // them, the next one 32. The largest length written is 33 x 2 = 66, so one short-form byte is
  // enough throughout.
  for (int i = 0; i <= kBerMaxDepth + 1; ++i) deep = std::string("\x30") + static_cast<char>(deep.size()) + deep;
  for (int i = 0; i < kBerMaxDepth; ++i) deepOk = std::string("\x30") + static_cast<char>(deepOk.size()) + deepOk;
  const Case cases[] = {
      {"content past the bytes", std::string("\x30\x05\x02\x01\x00", 5), 0},
      {"a child past its parent", std::string("\x30\x03\x02\x05\x00", 5), 0},
      {"a long form of five bytes", std::string("\x30\x85\x00\x00\x00\x00\x01", 7), 0},
      {"a child too short for its header", std::string("\x30\x01\x02", 3), 0},
      {"one byte", std::string("\x30", 1), 0},
      {"too deep", deep, 0},
      {"deep but within the limit", deepOk, 1},
      {"an empty sequence", std::string("\x30\x00", 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The element starts empty; what Decode parses comes from SetEncoded alone.
    BerElement e(0, 0, nullptr, 0);
    ASSERT_TRUE(e.SetEncoded(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size())));
    EXPECT_EQ(e.Decode(), c.ok);
  }
}

TEST(BerDecode, MessagesWithoutTheirPartsHaveNoBindings) {
  // In turn: an empty message, a version alone, a PDU without content, and a PDU whose list holds
  // an empty INTEGER where a binding SEQUENCE belongs.
  const std::string cases[] = {
      std::string("\x30\x00", 2),
      std::string("\x30\x03\x02\x01\x00", 5),
      std::string("\x30\x08\x02\x01\x00\x04\x01q\xA0\x00", 10),
      std::string("\x30\x0C\x02\x01\x00\x04\x01q\xA0\x04\x30\x02\x02\x00", 14),
  };
  for (const std::string& bytes : cases) {
    SnmpMessage m(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    const BYTE* oid = nullptr;
    DWORD n = 0;
    EXPECT_EQ(m.NextBinding(&oid, &n, nullptr, nullptr), -1);
  }
  BerElement* seq = NewObject<BerElement>(kBerSequence, 0, nullptr, 0u);
  EXPECT_EQ(seq->TagClass(), 0);
  // The child is created with NewObject because seq takes it over; the one DeleteObject at the end
  // then covers both.
  BerElement* ctx = NewObject<BerElement>(static_cast<BYTE>(0x80), 0, nullptr, 0u);
  seq->AddChild(ctx);
  // The class follows the child, not the SEQUENCE's own tag, whose class bits are 0.
  EXPECT_EQ(seq->TagClass(), 0x80);
  DeleteObject(seq);
}

}  // namespace
}  // namespace monplug
