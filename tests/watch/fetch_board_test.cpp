/*
 * Exercises fetch_board against a local BoardServer that replays scripted replies and records
 * every request it receives, so each test can check both the returned board or BoardFailure and
 * what actually reached the server. The cases cover the single GET and its headers, the
 * accept_peer check made before any request is written, ignoring proxy variables, answers that
 * come back as unusable, the kMaxBoardBytes cap enforced while the body streams, the time limit
 * and stop token, a port with nothing listening, and keys refused by key_fits_header. The last
 * test pins the production interval, request limit and byte cap.
 */
#include "watch/fetch_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "board_server.h"
#include "watch/board_watcher.h"
#include "watch_fixtures.h"

namespace ombrin {
namespace {

using testing::BoardServer;
using testing::Reply;
using namespace std::chrono_literals;

TEST(FetchBoard, SendsOneGetWithTheKeyAndReadsTheAnswer) {
  BoardServer server;
  server.script({{.body = R"({"asks":[{"id":"a","streamId":"s","title":"Q"}]})"}});
  // The key holds a space, which key_fits_header allows, so it must arrive in the header exactly
  // as given.
  auto board = fetch_board("k3y value", server.port());
  ASSERT_TRUE(board.has_value());
  ASSERT_EQ(board->ask_count(), 1u);
  board->for_each_ask([](const AskFields& ask, ElementPlace) {
    EXPECT_EQ(ask.id, "a");
    EXPECT_EQ(ask.stream_id, "s");
    EXPECT_EQ(ask.title, "Q");
  });

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /api/board HTTP/1.1");
  EXPECT_EQ(requests[0].header("x-quorvane-key"), "k3y value");
  // The Host header must name the loopback address together with the server's port.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(FetchBoard, KeyIsSentOnlyToAPeerThatIsAccepted) {
  BoardServer server;
  server.script({{.body = "[]"}, {.body = "[]"}});
  std::vector<std::pair<std::uint16_t, std::uint16_t>> asked;
  // accept_peer gets the local and remote ports of the connection; recording them lets the test
  // check that the remote is the server and that the local side is a real bound port, not zero.
  const auto refuse = [&](std::uint16_t local, std::uint16_t remote) {
    asked.emplace_back(local, remote);
    return false;
  };
  EXPECT_EQ(fetch_board("secret", server.port(), {.accept_peer = refuse}).error(), BoardFailure::foreign);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].second, server.port());
  EXPECT_NE(asked[0].first, 0);
  // The refusal comes before the request is written, so the key never reaches the server and
  // fetch_board reports foreign.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fetch_board("secret", server.port(), {.accept_peer = [](auto, auto) { return true; }}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FetchBoard, GoesToTheDaemonEvenWhenAProxyIsConfigured) {
  BoardServer daemon;
  BoardServer proxy;
  daemon.script({Reply{.body = "[]"}});
  // Every proxy variable points at a second recording server and both spellings of no_proxy are
  // cleared, so the proxy's empty log shows the fetch ignores proxy settings.
  testing::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  testing::ScopedEnv all_proxy("all_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  EXPECT_TRUE(fetch_board("secret", daemon.port()).has_value());
  EXPECT_EQ(daemon.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(FetchBoard, AnswersThatEndThePoll) {
  struct Case {
    std::string name;
    Reply reply;
  };
  // A non-success status is unusable even with a parseable body, and so is any body that is not
  // complete JSON, including an empty one.
  const std::vector<Case> cases = {
      {"status_401_with_json", {.status = 401, .body = R"({"asks":[{"id":"a"}]})"}},
      {"status_500_with_json", {.status = 500, .body = "[]"}},
      {"not_json", {.body = "<html>board</html>"}},
      {"truncated_json", {.body = R"({"asks":[{"id":"a"})"}},
      {"empty_body", {.body = ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardServer server;
    server.script({c.reply});
    EXPECT_EQ(fetch_board("key", server.port()).error(), BoardFailure::unusable);
    // Exactly one request per case shows an unusable answer is not retried.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(FetchBoard, BodyOfExactlyTheLimitIsRead) {
  BoardServer server;
  // Two brackets plus kMaxBoardBytes - 2 spaces make valid JSON of exactly kMaxBoardBytes bytes,
  // e.g. 10'485'758 spaces for 10'485'760, so the cap is inclusive.
  std::string body = "[" + std::string(kMaxBoardBytes - 2, ' ') + "]";
  server.script({{.body = body}});
  EXPECT_TRUE(fetch_board("key", server.port()).has_value());
}

TEST(FetchBoard, OversizedBodyIsRefusedWhileItArrives) {
  constexpr std::size_t kOffered = 64u * 1024 * 1024;
  for (auto kind : {Reply::Kind::sized, Reply::Kind::chunked}) {
    SCOPED_TRACE(kind == Reply::Kind::sized ? "with Content-Length" : "chunked");
    BoardServer server;
    server.script({{.kind = kind, .size = kOffered}});
    EXPECT_EQ(fetch_board("key", server.port()).error(), BoardFailure::unusable);
    // The server records the aborted exchange on its own side, so the test waits for that record
    // before reading it.
    ASSERT_TRUE(server.wait_for_exchanges(1));
    const auto exchange = server.exchanges().at(0);
    EXPECT_TRUE(exchange.client_hung_up);
    // Under half of the 64 MiB offered may be sent, both when Content-Length announces the size
    // and when chunked encoding hides it, so the client must hang up soon after passing the cap.
    EXPECT_LT(exchange.body_bytes_sent, kOffered / 2);
  }
}

TEST(FetchBoard, StalledServerIsCutAtTheTimeLimitOrWhenAskedToStop) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "time limit");
    BoardServer server;
    server.script({{.kind = Reply::Kind::stall}});
    std::stop_source stop;
    if (stopped) stop.request_stop();
    // With the stop already requested and a one-hour limit, the call can only end promptly by
    // honouring the token; the other case relies on the 300 ms limit, and both report no_answer.
    const BoardRequest request{.limit = stopped ? 1h : 300ms, .accept_peer = {}, .cancel = stop.get_token()};
    EXPECT_EQ(fetch_board("key", server.port(), request).error(), BoardFailure::no_answer);
  }
}

TEST(FetchBoard, NothingListeningFails) {
  // The server is destroyed at the end of the inner scope, leaving a port that was just bound but
  // now has no listener.
  std::uint16_t port;
  {
    BoardServer closed;
    port = closed.port();
  }
  EXPECT_EQ(fetch_board("key", port).error(), BoardFailure::no_listener);
}

TEST(FetchBoard, KeysThatWouldChangeTheRequestAreNotSent) {
  BoardServer server;
  // CR, LF, NUL, BEL, DEL and the empty key all fail key_fits_header, and fetch_board then returns
  // unusable without sending anything, so the server log stays empty.
  for (const std::string& key :
       {std::string("abc\r\nX-Injected: 1"), std::string("abc\ndef"), std::string("a\rb"),
        std::string("nul\0byte", 8), std::string("bell\x07"), std::string("del\x7f"), std::string()}) {
    EXPECT_FALSE(key_fits_header(key)) << key;
    EXPECT_EQ(fetch_board(key, server.port()).error(), BoardFailure::unusable);
  }
  EXPECT_TRUE(server.requests().empty());
  // Spaces, tabs, UTF-8 bytes and header punctuation are still accepted.
  for (std::string_view key : {"abc", "with space", "tab\tinside", "caf\xc3\xa9", "!#$%&'*+-.^_`|~:;=?"})
    EXPECT_TRUE(key_fits_header(key)) << key;
}

TEST(FetchBoard, ProductionLimitsAreTheDocumentedOnes) {
  EXPECT_EQ(BoardWatcher::kInterval, 4s);
  EXPECT_EQ(kBoardRequestLimit, 5s);
  EXPECT_EQ(kMaxBoardBytes, 10'485'760u);
}

}  // namespace
}  // namespace ombrin
