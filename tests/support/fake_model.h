// A model service on 127.0.0.1 for page tests: answers every chat request
// with the status and body set last, optionally after a delay, and keeps the
// requests it received. GET /v1/models answers with the model list set last
// (404 until one is set). Held, it answers nothing until released.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::testing {

class FakeModel {
 public:
  FakeModel() {
    server_.Post(R"(/v1/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
      std::chrono::milliseconds delay;
      {
        std::unique_lock lock(mu_);
        bodies_.push_back(req.body);
        authorizations_.push_back(req.get_header_value("Authorization"));
        asked_.notify_all();
        released_.wait(lock, [this] { return !held_; });
        res.status = status_;
        res.set_content(body_, "application/json");
        delay = delay_;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
    });
    server_.Get(R"(/v1/models)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      authorizations_.push_back(req.get_header_value("Authorization"));
      ++model_lists_;
      released_.wait(lock, [this] { return !held_; });
      res.status = list_status_;
      res.set_content(list_body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeModel() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // The next answers: a chat-completions document whose first choice says content.
  void answer(const std::string& content_json_string) {
    reply(200, R"({"choices": [{"message": {"role": "assistant", "content": )" + content_json_string + "}}]}");
  }
  void reply(int status, std::string body, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
  }
  // The next answers to GET /v1/models.
  void list(int status, std::string body) {
    std::lock_guard lock(mu_);
    list_status_ = status;
    list_body_ = std::move(body);
  }
  // Requests wait unanswered from here on, until release().
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Blocks until n requests have come in (false after 10 s).
  bool wait_for_requests(std::size_t n) {
    std::unique_lock lock(mu_);
    return asked_.wait_for(lock, std::chrono::seconds(10), [&] { return bodies_.size() >= n; });
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // The Authorization header of every request, model lists and chats, in order.
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mu_);
    return authorizations_;
  }
  std::size_t model_lists() const {
    std::lock_guard lock(mu_);
    return model_lists_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = "{}";
  std::chrono::milliseconds delay_{0};
  bool held_ = false;
  std::condition_variable asked_;
  std::condition_variable released_;
  std::vector<std::string> bodies_;
  std::vector<std::string> authorizations_;
  std::size_t model_lists_ = 0;
  int list_status_ = 404;
  std::string list_body_ = R"({"error": {"message": "no model list here"}})";
};

}  // namespace kestrova::testing
