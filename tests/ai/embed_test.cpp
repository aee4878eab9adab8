// Tests of the embedding client against a loopback HTTP server, and of the
// vector JSON text.
#include "velmoradb/ai/embed.h"
#include "velmoradb/protocol/float_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "loopback_server.h"

namespace velmora::ai {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using testing::RefusingPort;
using testing::ScriptedResponse;

// Drives embed() over real HTTP against a server thread in the same process. A test scripts a path
// on the fixture's server, calls embed() with a client aimed at it, then checks the returned
// vector and the requests the server recorded. Scripting comes first, because an unscripted path
// answers 404. Failures show as an empty vector, so the tests that must send nothing also check
// the request log. The last test needs no server and pins the text form of floats.
class EmbedTest : public ::testing::Test {
 protected:
  // Builds a new client at each call, so a test can change the fields of its own copy without
  // affecting another.
  EmbeddingClient client(const std::string& path = "/embed") const {
    return EmbeddingClient{server.url(path), "embed-model", "secret-key", 5000, true};
  }
  LoopbackServer server;
};

TEST_F(EmbedTest, SendsExactBodyAndHeaders) {
  server.respond("/embed", {200, R"({"embedding":[0.5,1,-2]})"});
  EXPECT_THAT(embed(client(), "say \"hi\"\n\tnow é"), ElementsAre(0.5f, 1.0f, -2.0f));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/embed");
  // In a raw string the backslashes are literal, so the quotes, line feed and tab must arrive as
  // the two-character escapes \", \n and \t, while é must arrive as plain UTF-8 bytes.
  EXPECT_EQ(r.body, R"({"model":"embed-model","prompt":"say \"hi\"\n\tnow é"})");
  EXPECT_EQ(r.header("Authorization"), "Bearer secret-key");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
}

TEST_F(EmbedTest, LargePromptGoesWithoutWaitingForContinue) {
  server.respond("/embed", {200, R"({"embedding":[1]})"});
  // Past 1 MiB libcurl would otherwise announce "Expect: 100-continue" and
  // stall until the server answers it or a second passes.
  std::string text(2 << 20, 'x');
  // 2 << 20 is 2,097,152 bytes, twice the 1 MiB mark.
  EXPECT_EQ(embed(client(), text).size(), 1u);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto r = server.requests()[0];
  EXPECT_EQ(r.header("Expect"), std::nullopt);
  EXPECT_EQ(r.body, R"({"model":"embed-model","prompt":")" + text + R"("})");
}

TEST_F(EmbedTest, EmptyKeySendsNoAuthorization) {
  server.respond("/embed", {200, R"({"embedding":[1]})"});
  EmbeddingClient c = client();
  // An empty key must leave the header out altogether, not send "Bearer" with nothing after it.
  c.apiKey.clear();
  EXPECT_THAT(embed(c, "x"), ElementsAre(1.0f));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(EmbedTest, DisabledOrAbsentClientSendsNothing) {
  // A good reply is scripted although none should be fetched: a request sent by mistake would show
  // both as a non-empty vector and in the log.
  server.respond("/embed", {200, R"({"embedding":[1]})"});
  EmbeddingClient c = client();
  c.enabled = false;
  EXPECT_THAT(embed(c, "x"), IsEmpty());
  EXPECT_THAT(embed(EmbeddingClientRef{}, "x"), IsEmpty());
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(EmbedTest, InvalidUtf8TextGivesEmptyWithoutRequest) {
  server.respond("/embed", {200, R"({"embedding":[1]})"});
  // The byte 0xff occurs nowhere in valid UTF-8, so the text is turned down before a connection is
  // made.
  EXPECT_THAT(embed(client(), "bad \xff byte"), IsEmpty());
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(EmbedTest, ReadsEitherReplyShape) {
  const float inf = std::numeric_limits<float>::infinity();
  // A top-level embedding array wins over data, and in data the first element is the one used. An
  // array entry that is not a number, even true, becomes 0, so the length is kept. 1e40 is beyond
  // the largest float, about 3.4e38, and becomes infinity. The status does not matter: a 500 with
  // a readable body still gives {4}. Other shapes and cut-off JSON give an empty vector.
  struct Case {
    int status;
    std::string body;
    std::vector<float> expected;
  } cases[] = {
      {200, R"({"embedding":[0.5,1,-2]})", {0.5f, 1.0f, -2.0f}},
      {200, R"({"data":[{"embedding":[0.25]},{"embedding":[9]}]})", {0.25f}},
      {200, R"({"data":[{"embedding":[7]}],"embedding":[3]})", {3.0f}},
      {200, R"({"embedding":["x",null,2,true]})", {0.0f, 0.0f, 2.0f, 0.0f}},
      {200, R"({"embedding":[1e40,-1e40,0.1]})", {inf, -inf, 0.1f}},
      {200, R"({"embedding":[]})", {}},
      {500, R"({"embedding":[4]})", {4.0f}},
      {200, R"({"data":[]})", {}},
      {200, R"({"other":[1]})", {}},
      {200, R"({"embedding":"1,2"})", {}},
      {200, R"({"embedding":[1],"data":"x"})", {1.0f}},
      {200, R"({"data":[[1]]})", {}},
      {200, R"({"data":[{"embedding":{"a":1}}]})", {}},
      {200, R"([{"embedding":[1]}])", {}},
      {500, "<html><body>Internal error</body></html>", {}},
      {200, "", {}},
      {200, R"({"embedding":[1,2)", {}},
  };
  for (const Case& c : cases) {
    server.respond("/embed", {c.status, c.body});
    EXPECT_EQ(embed(client(), "text"), c.expected) << c.body;
  }
}

TEST_F(EmbedTest, FailedExchangesGiveEmptyVector) {
  RefusingPort refusing;
  EmbeddingClient refused = client();
  refused.url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/embed";
  EXPECT_THAT(embed(refused, "x"), IsEmpty());

  {
    // A reply slower than the client's time-out; the server's own delay is
    // cut short when it goes out of scope.
    LoopbackServer slowServer;
    slowServer.respond("/slow", {200, R"({"embedding":[1]})", {}, std::chrono::milliseconds(3000)});
    EmbeddingClient slow = client();
    slow.url = slowServer.url("/slow");
    slow.timeout = 200;
    EXPECT_THAT(embed(slow, "x"), IsEmpty());
  }

  // Plain HTTP on the other end of an https URL: the TLS handshake fails.
  server.respond("/embed", {200, R"({"embedding":[1]})"});
  // The server drops a connection whose first byte is not a capital letter, and a TLS handshake
  // starts with byte 0x16, so this fails at once instead of running into the time-out.
  EmbeddingClient tls = client();
  tls.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/embed";
  EXPECT_THAT(embed(tls, "x"), IsEmpty());

  EmbeddingClient bad = client();
  for (std::string url : {"", "not a url", "file:///etc/hostname"}) {
    bad.url = url;
    EXPECT_THAT(embed(bad, "x"), IsEmpty()) << url;
  }
}

TEST_F(EmbedTest, FollowsRedirectsKeepingPostAndKeyOnSameHost) {
  // A 307 asks for the same method and body again. The Location is a bare path, so it is resolved
  // against the current host and port, which is why the key may go along.
  server.respond("/old", {307, "", {{"Location", "/embed"}}});
  server.respond("/embed", {200, R"({"embedding":[1.5]})"});
  EXPECT_THAT(embed(client("/old"), "x"), ElementsAre(1.5f));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/embed");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret-key");
}

TEST_F(EmbedTest, RedirectToAnotherHostDropsAuthorization) {
  LoopbackServer other;
  other.respond("/embed", {200, R"({"embedding":[2]})"});
  // Many HTTP clients repeat a POST as a GET after a 302; this one is expected to stay with POST.
  // The target differs from the first server in both host name and port.
  server.respond(
      "/old",
      {302, "", {{"Location", "http://localhost:" + std::to_string(other.port()) + "/embed"}}});
  EXPECT_THAT(embed(client("/old"), "x"), ElementsAre(2.0f));

  auto requests = other.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  // The first server did get the key, so its absence above comes from the change of host and not
  // from a client without a key.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer secret-key");
}

TEST_F(EmbedTest, StopsAfterFiveRedirects) {
  // /r0 -> /r1 -> ... -> /r<n> answers; n redirects are needed to reach it.
  for (int n : {5, 6}) {
    LoopbackServer chain;
    for (int i = 0; i < n; ++i) {
      chain.respond("/r" + std::to_string(i),
                    {307, "", {{"Location", "/r" + std::to_string(i + 1)}}});
    }
    chain.respond("/r" + std::to_string(n), {200, R"({"embedding":[1]})"});
    EmbeddingClient c = client();
    c.url = chain.url("/r0");
    EXPECT_EQ(embed(c, "x").size(), n <= 5 ? 1u : 0u) << n << " redirects";
  }
}

TEST(VectorToJsonTest, ShortestFloatText) {
  const float inf = std::numeric_limits<float>::infinity();
  // The text has the fewest digits that read back as the same float, padded with zeros: 123456789
  // is stored as 123456792, and 12345679 followed by a zero is enough to find it again. Whole
  // numbers get ".0". The cases from 0.0001 up to 999999936, the last float below 1e9, are in
  // plain decimal; 1e9 and above, and 0.000001 and below, use an exponent without zero padding.
  // Negative zero keeps its sign.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {100.0f, "100.0"},
      {0.0001f, "0.0001"},
      {0.000001f, "1e-6"},
      {1.5e10f, "1.5e+10"},
      {-2.25f, "-2.25"},
      {0.1f, "0.1"},
      {123456789.0f, "123456790.0"},
      {1e9f, "1e+9"},
      {999999936.0f, "999999940.0"},
      {0.00012345f, "0.00012345"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {-1.25e-7f, "-1.25e-7"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nanf(""), "nan"},
      {16777216.0f, "16777216.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat32(c.value), c.text) << c.text;
  EXPECT_EQ(vectorToJson({}), "[]");
  // Elements use the same float text, joined by commas without spaces.
  EXPECT_EQ(vectorToJson({0.5f, 1.0f, -2.0f, inf}), "[0.5,1.0,-2.0,inf]");
}

}  // namespace
}  // namespace velmora::ai
