/*
 * Runs an HTTP server on a loopback port in a background thread and handles one connection at a
 * time. serve() waits on the listener; handle() reads a request head, records it, and takes the
 * next scripted Reply, or a 200 "{}" once the script runs out. It then writes that reply in one of
 * four shapes, records how the exchange ended and wakes any waiter. One mutex guards the reply
 * queue and both records. stopping_ is polled in 20 ms slices, so the destructor's join returns
 * promptly.
 */
#include "board_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace ombrin::testing {
namespace {

constexpr int kPollMs = 20;

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Splits the head on CRLF. The first line becomes the request line; later lines become headers at
// their first colon, and lines without a colon are dropped. For example, "Host:  a " is stored as
// ("host", "a").
RecordedRequest parse_head(const std::string& head) {
  RecordedRequest request;
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    // On the last line this can pass head.size(), which ends the loop.
    start = end + 2;
    if (first) {
      request.request_line = line;
      first = false;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      request.headers.emplace(lower(line.substr(0, colon)), trim(std::string_view(line).substr(colon + 1)));
    }
  }
  return request;
}

std::string chunk_size_line(std::size_t size) {
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
  return std::string(line, std::size_t(length));
}

std::string status_line(int status) { return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n"; }

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // A count other than 1 covers both a missing and a repeated header, so neither yields a value.
  if (headers.count(name) != 1) return std::nullopt;
  return headers.find(name)->second;
}

BoardServer::BoardServer() : listener_(LoopbackSocket::listen(16)), port_(listener_.port()) {
  thread_ = std::thread([this] { serve(); });
}

BoardServer::~BoardServer() {
  // Must be set before the join: readable() checks the flag every 20 ms, so serve() and any reply
  // loop still running stop.
  stopping_ = true;
  thread_.join();
}

void BoardServer::script(std::vector<Reply> replies) {
  std::lock_guard g(lock_);
  replies_.assign(replies.begin(), replies.end());
}

std::vector<RecordedRequest> BoardServer::requests() const {
  std::lock_guard g(lock_);
  return requests_;
}

std::vector<Exchange> BoardServer::exchanges() const {
  std::lock_guard g(lock_);
  return exchanges_;
}

bool BoardServer::wait_for_exchanges(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, deadline, [&] { return exchanges_.size() >= count; });
}

// Answers false only when a stop is asked; otherwise it keeps waiting, whatever the client does.
bool BoardServer::readable(const LoopbackSocket& socket) {
  while (!stopping_) {
    if (socket.readable(std::chrono::milliseconds(kPollMs))) return true;
  }
  return false;
}

void BoardServer::serve() {
  while (readable(listener_)) {
    if (auto connection = listener_.accept()) handle(*connection);
  }
}

void BoardServer::handle(const LoopbackSocket& connection) {
  std::string head;
  char buffer[4096];
  // If the client closes or the server stops before the blank line arrives, nothing is recorded
  // and no reply is used.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!readable(connection)) return;
    const long got = connection.receive(buffer, sizeof buffer);
    if (got <= 0) return;
    head.append(buffer, std::size_t(got));
  }
  Reply reply;
  {
    std::lock_guard g(lock_);
    // Only the head is kept; any request body is never read.
    requests_.push_back(parse_head(head.substr(0, head.find("\r\n\r\n"))));
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    } else {
      reply.body = "{}";
    }
  }

  Exchange exchange;
  // Sized and chunked bodies are sent as pieces of these spaces. For example, size 150000 goes out
  // as 65536, 65536 and 18928 bytes.
  const std::string filler(64 * 1024, ' ');
  switch (reply.kind) {
    case Reply::Kind::whole:
      exchange.client_hung_up =
          !connection.send_all(status_line(reply.status) + "Content-Type: application/json\r\n" +
                               "Content-Length: " + std::to_string(reply.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + reply.body);
      // A failed send counts as zero body bytes, even if part of the reply got out.
      if (!exchange.client_hung_up) exchange.body_bytes_sent = reply.body.size();
      break;
    case Reply::Kind::sized:
    case Reply::Kind::chunked: {
      const bool chunked = reply.kind == Reply::Kind::chunked;
      std::string header =
          status_line(reply.status) + "Content-Type: application/json\r\nConnection: close\r\n";
      header += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                        : "Content-Length: " + std::to_string(reply.size) + "\r\n\r\n";
      bool open = connection.send_all(header);
      // Checking stopping_ lets the destructor end a long body without waiting for it.
      while (open && exchange.body_bytes_sent < reply.size && !stopping_) {
        const std::size_t piece = std::min(filler.size(), reply.size - exchange.body_bytes_sent);
        std::string_view data(filler.data(), piece);
        // Each chunk is a hex size line, the data and a CRLF; a 65536-byte piece is announced as
        // "10000".
        open = chunked ? connection.send_all(chunk_size_line(piece)) && connection.send_all(data) &&
                             connection.send_all("\r\n")
                       : connection.send_all(data);
        if (open) exchange.body_bytes_sent += piece;
      }
      // The zero-size chunk ends the body; without it the client would wait for more.
      if (open && chunked) open = connection.send_all("0\r\n\r\n");
      exchange.client_hung_up = !open;
      break;
    }
    case Reply::Kind::stall:
      // Answers nothing; the exchange ends when the client gives up and closes.
      while (readable(connection)) {
        if (connection.receive(buffer, sizeof buffer) <= 0) {
          exchange.client_hung_up = true;
          break;
        }
      }
      break;
  }
  {
    std::lock_guard g(lock_);
    exchanges_.push_back(exchange);
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  changed_.notify_all();
}

}  // namespace ombrin::testing
