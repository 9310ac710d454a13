#pragma once
// An unbounded channel with many senders and one receiver. Sending never blocks; a send fails
// once the receiver is gone. The receiver can ask to be woken (for example on a main loop)
// when something arrives, and a sender can wait for the receiver to go.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmor::channel {

template <typename T>
class Shared {
public:
    bool send(T value) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(value));
            wake = wake_;
        }
        if (wake) wake();
        return true;
    }
    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            queue_.clear();
            wake_ = nullptr;
        }
        gone_.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    bool wait_closed_for(std::chrono::nanoseconds limit) const {
        std::unique_lock lock(mutex_);
        return gone_.wait_for(lock, limit, [this] { return closed_; });
    }
    void on_arrival(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable gone_;
    std::deque<T> queue_;
    bool closed_ = false;
    std::function<void()> wake_;
};

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
    // False when the receiver is gone; the value is dropped then.
    bool send(T value) const { return shared_->send(std::move(value)); }
    bool receiver_gone() const { return shared_->closed(); }
    // Waits at most `limit`; true as soon as the receiver is gone.
    bool wait_receiver_gone(std::chrono::nanoseconds limit) const { return shared_->wait_closed_for(limit); }

private:
    std::shared_ptr<Shared<T>> shared_;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (shared_) shared_->close();
    }
    std::optional<T> try_receive() { return shared_->try_receive(); }
    // Called on the sending thread after each send; keep it cheap (post to a main loop).
    void on_arrival(std::function<void()> wake) { shared_->on_arrival(std::move(wake)); }

private:
    std::shared_ptr<Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto shared = std::make_shared<Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace velmor::channel
