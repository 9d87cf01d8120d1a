// What goes in comes back: every insert form, its data split over classic
// and extended data verbs with a Confirm between and a stream marker in the
// middle, committed, then retrieved by ObjRtrv on the same session. The
// stream must give back the payload byte for byte with the marker verb in
// its place, in classic Data verbs of at most 32,768 bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Bytes;
using objectstore_test::Verb;

class ObjectStoreRoundTrip : public objectstore_test::ObjectStoreCase {};

// The retrieved object as one text: data bytes joined, each marker verb whole
// as "<marker:" + its bytes + ">"; the framing verbs as letters around it.
std::string streamOf(const std::vector<Verb>& verbs, uint64_t id, std::string* framing) {
  std::string out;
  for (const Verb& v : verbs) {
    switch (v.type()) {
      case 0x50:
        *framing += v.id(4) == id ? "B" : "B?";
        break;
      case 0x07:
        out += v.bytes.substr(4);
        *framing += "D";
        break;
      case 0x400:
        out += "<marker:" + v.bytes + ">";
        *framing += "M";
        break;
      case 0x51:
        *framing += v.id(4) == id && v.byte(12) == 0 ? "E" : "E?";
        break;
      case objectstore_test::kEndTxnCode:
        *framing += "|" + objectstore_test::endOf(verbs);
        break;
      default:
        *framing += "?";
    }
  }
  return out;
}

TEST_F(ObjectStoreRoundTrip, EveryInsertFormComesBackByteForByteWithItsMarkerInPlace) {
  const Bytes marker = objectstore_test::markerVerb(2);
  // Long enough that retrieval must cut it into several Data verbs.
  Bytes big(70001, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 509);
  uint64_t id = server::kFirstObjectId;
  for (const auto& form : objectstore_test::insertForms()) {
    SCOPED_TRACE(form.what);
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    ASSERT_EQ(send(form.verb), 0);
    ASSERT_EQ(send(objectstore_test::dataVerb("hello ")), 0);
    ASSERT_EQ(cuConfirm(sess.get()), 0);
    ASSERT_EQ(send(objectstore_test::extDataVerb("world")), 0);
    ASSERT_EQ(send(marker), 0);
    ASSERT_EQ(send(objectstore_test::dataVerb(std::string("t\0il", 4))), 0);
    ASSERT_EQ(send(objectstore_test::extDataVerb(big)), 0);
    ASSERT_EQ(endTxn(), std::make_pair(1, 0));

    ASSERT_EQ(cuObjRtrv(sess.get(), &id, 1, form.repository, 1), 0);
    std::vector<Verb> verbs = objectstore_test::receiveList(sess.get());
    std::string framing;
    EXPECT_EQ(streamOf(verbs, id, &framing),
              "hello world<marker:" + marker + ">" + std::string("t\0il", 4) + big);
    EXPECT_EQ(framing.front(), 'B') << framing;
    EXPECT_NE(framing.find("M"), std::string::npos) << framing;
    EXPECT_EQ(framing.substr(framing.size() - 5), "E|1/0") << framing;
    for (const Verb& v : verbs) EXPECT_LE(v.length(), 32768u);
    ++id;
  }
}

}  // namespace
