// Tests of the text-generation client in chat and completion form against a
// loopback HTTP server.
#include "velmoradb/ai/llm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loopback_server.h"

namespace velmora::ai {
namespace {

using ::testing::IsEmpty;
using testing::LoopbackServer;
using testing::RefusingPort;

// Checks generate() in its two request forms, chat and completion, over real HTTP. The fixture
// supplies one client for each form, both aimed at its own server; a test scripts the reply, calls
// generate() and compares the returned text and the recorded request. Failures of any tested kind
// come back as an empty string, so the tests for unsent requests look at the log as well.
constexpr const char* kChatReply =
    R"({"choices":[{"message":{"role":"assistant","content":"SELECT 1"}}]})";

// The two clients differ only in which address is filled in. The completion client must leave the
// chat address empty, since a chat address would take precedence. The final 256 is the token limit
// that appears in the request bodies.
class GenerateTest : public ::testing::Test {
 protected:
  LLMClient chatClient() const {
    return LLMClient{"", server.url("/chat"), "gen-model", "secret-key", 5000, true, 256};
  }
  LLMClient completionClient() const {
    return LLMClient{server.url("/generate"), "", "gen-model", "secret-key", 5000, true, 256};
  }
  LoopbackServer server;
};

TEST_F(GenerateTest, ChatFormSendsExactBody) {
  server.respond("/chat", {200, kChatReply});
  // The whole body is compared as text, so the order of the keys and the spelling of 0.1 matter
  // too. An empty system text drops the system message entirely instead of sending one with empty
  // content.
  struct Case {
    const char* system;
    const char* body;
  } cases[] = {
      {"You write SQL.",
       R"({"model":"gen-model","messages":[{"role":"system","content":"You write SQL."},)"
       R"({"role":"user","content":"how many \"rows\"?"}],"max_tokens":256,"temperature":0.1})"},
      {"", R"({"model":"gen-model","messages":[{"role":"user","content":"how many \"rows\"?"}],)"
           R"("max_tokens":256,"temperature":0.1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generate(chatClient(), "how many \"rows\"?", c.system), "SELECT 1");
    // The log grows over the cases, so the last entry belongs to the call just made.
    auto r = server.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/chat");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(GenerateTest, CompletionFormSendsExactBody) {
  server.respond("/generate", {200, R"({"response":"SELECT 2"})"});
  // This form has no separate system field: the system text goes in front of the prompt with a
  // blank line between, seen as the literal \n\n in the raw string. Without a system text the
  // prompt stands alone, with no leading blank line.
  struct Case {
    const char* system;
    const char* body;
  } cases[] = {
      {"You write SQL.",
       R"({"model":"gen-model","prompt":"You write SQL.\n\nlist users","stream":false,)"
       R"("options":{"temperature":0.1,"num_predict":256}})"},
      {"", R"({"model":"gen-model","prompt":"list users","stream":false,)"
           R"("options":{"temperature":0.1,"num_predict":256}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generate(completionClient(), "list users", c.system), "SELECT 2");
    auto r = server.requests().back();
    EXPECT_EQ(r.target, "/generate");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(GenerateTest, ChatUrlWinsOverGenerateUrl) {
  server.respond("/chat", {200, kChatReply});
  // Both paths answer, so picking the other address would return "wrong" instead of failing
  // quietly.
  server.respond("/generate", {200, R"({"response":"wrong"})"});
  LLMClient both = chatClient();
  both.generateUrl = server.url("/generate");
  both.apiKey.clear();
  EXPECT_EQ(generate(both, "q", ""), "SELECT 1");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/chat");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(GenerateTest, NothingSentWhenDisabledOrWithoutUrl) {
  LLMClient disabled = chatClient();
  disabled.enabled = false;
  LLMClient noUrl = chatClient();
  // The generate address of this client is empty already, so clearing the chat address leaves it
  // with none.
  noUrl.chatUrl.clear();
  EXPECT_EQ(generate(disabled, "q", "s"), "");
  EXPECT_EQ(generate(noUrl, "q", "s"), "");
  EXPECT_EQ(generate(LLMClientRef{}, "q", "s"), "");
  // This client is enabled and complete, but 0xc3 opens a two-byte UTF-8 sequence and a space
  // cannot finish it, so the text is invalid and nothing goes out.
  EXPECT_EQ(generate(chatClient(), "bad \xc3 text", "s"), "");
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(GenerateTest, ReadsOnlyTheExpectedReplyShape) {
  // The chat form takes the content of the first choice, and only if it is a string: 42 gives "".
  // The completion form takes response and turns to choices only when response is absent; a null
  // response counts as present and gives "". The status is ignored, so a 500 with a good body
  // still yields its text.
  struct Case {
    bool chat;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {true, 200, kChatReply, "SELECT 1"},
      {true, 500, kChatReply, "SELECT 1"},
      {true, 200, R"({"response":"ignored in chat form"})", ""},
      {true, 200, R"({"choices":[]})", ""},
      {true, 200, R"({"choices":{"message":{"content":"x"}}})", ""},
      {true, 200, R"({"choices":[{"message":{"content":42}}]})", ""},
      {true, 200, R"({"choices":[{"message":"SELECT 1"}]})", ""},
      {true, 200, R"({"choices":[{"text":"SELECT 1"}]})", ""},
      {true, 200, R"({"choices":["SELECT 1"]})", ""},
      {true, 200, R"(["SELECT 1"])", ""},
      {true, 500, "<html>oops</html>", ""},
      {true, 200, "", ""},
      {false, 200, R"({"response":"first","choices":[{"message":{"content":"second"}}]})", "first"},
      {false, 200, kChatReply, "SELECT 1"},
      {false, 200, R"({"response":null,"choices":[{"message":{"content":"second"}}]})", ""},
      {false, 200, R"({"response":"cut)", ""},
  };
  for (const Case& c : cases) {
    server.respond(c.chat ? "/chat" : "/generate", {c.status, c.body});
    EXPECT_EQ(generate(c.chat ? chatClient() : completionClient(), "q", ""), c.expected) << c.body;
  }
}

TEST_F(GenerateTest, FailedExchangesGiveEmptyText) {
  RefusingPort refusing;
  LLMClient refused = completionClient();
  refused.generateUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/generate";
  EXPECT_EQ(generate(refused, "q", ""), "");

  LoopbackServer slowServer;
  slowServer.respond("/chat", {200, kChatReply, {}, std::chrono::milliseconds(3000)});
  LLMClient slow = chatClient();
  slow.chatUrl = slowServer.url("/chat");
  // The client gives up long before the 3000 ms delay ends, and the server's destructor then wakes
  // the waiting thread, so the test does not last the full delay.
  slow.timeout = 200;
  EXPECT_EQ(generate(slow, "q", ""), "");
}

TEST_F(GenerateTest, FollowsRedirect) {
  server.respond("/moved", {301, "", {{"Location", "/chat"}}});
  server.respond("/chat", {200, kChatReply});
  LLMClient moved = chatClient();
  moved.chatUrl = server.url("/moved");
  EXPECT_EQ(generate(moved, "q", ""), "SELECT 1");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Many clients switch to GET after a 301; here the prompt must reach the new address, so method
  // and body have to be repeated unchanged.
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, requests[0].body);
}

}  // namespace
}  // namespace velmora::ai
