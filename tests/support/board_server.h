#pragma once
// A loopback HTTP server for the poll tests: answers each connection with a scripted reply
// and records what the client sent and how the exchange ended.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace ombrin::testing {

struct Reply {
  enum class Kind {
    whole,    // status line, Content-Length and the body
    sized,    // announces `size` bytes in Content-Length and sends filler lazily
    chunked,  // chunked filler, `size` bytes in all
    stall,    // reads the request and answers nothing until the client hangs up
  };
  Kind kind = Kind::whole;
  int status = 200;
  std::string body{};
  std::size_t size = 0;
};

struct RecordedRequest {
  std::string request_line;
  std::multimap<std::string, std::string> headers;  // names in lower case
  // The value of a header sent exactly once; nothing when it is missing or repeated.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

struct Exchange {
  std::size_t body_bytes_sent = 0;
  bool client_hung_up = false;  // the client closed before the reply was complete
};

class BoardServer {
 public:
  BoardServer();
  ~BoardServer();
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Replies for the next connections, in order; once they are used up, "{}" with 200.
  void script(std::vector<Reply> replies);
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<Exchange> exchanges() const;
  // Waits until `count` exchanges have ended, or the deadline passed.
  bool wait_for_exchanges(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  void serve();
  void handle(const LoopbackSocket& connection);
  bool readable(const LoopbackSocket& socket);

  LoopbackSocket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Reply> replies_;
  std::vector<RecordedRequest> requests_;
  std::vector<Exchange> exchanges_;
  std::thread thread_;
};

}  // namespace ombrin::testing
