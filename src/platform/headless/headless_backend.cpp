/*
 * Implements the backend entirely in memory: a task queue that `run` drains on the caller's thread
 * stands in for the event loop, and each window is a shared `WindowData` record. `HeadlessWindow`
 * and the test controls both change those records: `data_lock` guards window data, settings and
 * the exit record, while `queue_lock` guards the queue and the loop's flags. Test controls use
 * `on_loop` to run their work on the loop thread and block until it is done, so the client sees
 * their events before they return. Window methods instead post their events, which reach the
 * client in a later task. Once `run` has returned, posting fails and every control returns false.
 */
#include "platform/headless/headless_backend.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "platform/headless/headless_scenario.h"

namespace talvion::platform {

// Shared by the backend and every window it makes; tasks queued by send_event hold a shared_ptr to
// it, keeping it alive while they wait in the queue.
struct HeadlessBackend::Impl : std::enable_shared_from_this<Impl> {
  struct WindowData {
    NativeWindowId id = 0;
    // Cleared by destroy or a raised destruction; the record stays in `windows`, and find and
    // windows() skip it.
    bool open = true;
    HeadlessWindowInfo info;
  };

  // The event loop's queue.
  std::mutex queue_lock;
  std::condition_variable queue_changed;
  std::deque<std::move_only_function<void()>> queue;
  // Goes false only when run ends; from then on post refuses tasks and every on_loop call returns
  // false.
  bool accepting = true;
  // Set by quit; the loop still runs the tasks already queued and stops only once the queue is
  // empty.
  bool quitting = false;
  bool busy = false;
  // Set once the start-up hook has returned; wait_until_started waits on it.
  bool started = false;
  // Default-constructed until run records it, so before run no thread counts as the loop thread.
  std::thread::id loop_thread;
  // Non-null only while run is running; queued tasks check it because they can outlive the loop.
  BackendClient* client = nullptr;

  // Window data, settings and the exit record (tests read these).
  mutable std::mutex data_lock;
  std::vector<std::shared_ptr<WindowData>> windows;
  // One 1920x1080 monitor at scale 1 until a test replaces the list.
  std::vector<Monitor> monitors = {{"headless-0", {0, 0}, {1920, 1080}, 1.0}};
  double scale_factor = 1.0;
  bool positions_known = true;
  // Consumed by the next create_window, which fails once with this text.
  std::optional<std::string> fail_next;
  bool record_exit = false;
  std::optional<int> exit_status;
  // Counts every window made, closed ones included; it staggers the initial positions.
  int created = 0;

  // Runs the TALVION_HEADLESS_SCRIPT file; the destructor joins or detaches it.
  std::thread scenario;

  // Every waiter is woken, because the same condition variable also signals start-up and the
  // loop's progress.
  bool post(std::move_only_function<void()> task) {
    std::lock_guard guard(queue_lock);
    if (!accepting) return false;
    queue.push_back(std::move(task));
    queue_changed.notify_all();
    return true;
  }

  bool is_loop_thread() const { return std::this_thread::get_id() == loop_thread; }

  // Runs `work` on the loop and waits for it; false when the loop takes no
  // more requests.
  template <class F>
  bool on_loop(F work) {
    // On the loop thread the work runs at once; posting and waiting there would deadlock, since
    // the loop could never take the task.
    if (is_loop_thread()) {
      work();
      return true;
    }
    // The promise lives in the task; if run ends with the task still queued, the dropped task
    // destroys it unset and get throws future_error (broken promise), which becomes false.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!post([work = std::move(work), done]() mutable {
          work();
          done->set_value();
        })) {
      return false;
    }
    try {
      // Blocks until the loop has run `work`; this wait is what lets callers capture their locals
      // by reference.
      finished.get();
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }

  // Gives the first open window with the label; closed windows with the same label are skipped.
  std::shared_ptr<WindowData> find(std::string_view label) const {
    std::lock_guard guard(data_lock);
    for (const auto& w : windows) {
      if (w->open && w->info.label == label) return w;
    }
    return nullptr;
  }

  // Always queued, even from the loop thread, so the client sees the event after the current task;
  // once the loop refuses tasks the event is dropped.
  void send_event(NativeWindowId id, WindowEvent event) {
    post([self = shared_from_this(), id, event = std::move(event)]() mutable {
      if (self->client != nullptr) self->client->window_event(id, std::move(event));
    });
  }
};

namespace {

// The headless page view's transport, standing in front of the platform's
// start scripts as every backend's transport does; nothing runs it.
constexpr std::string_view HEADLESS_TRANSPORT_SCRIPT =
    "Object.defineProperty(globalThis, '__TALVION_IPC__', {value: Object.freeze({"
    "post: function () { return Promise.reject('headless page views have no transport'); }"
    "})});";

// Each window is a view onto a WindowData record that the test controls change too, so every read
// and write takes data_lock.
class HeadlessWindow final : public NativeWindow {
 public:
  using Impl = HeadlessBackend::Impl;
  HeadlessWindow(std::shared_ptr<Impl> impl, std::shared_ptr<Impl::WindowData> data)
      : impl_(std::move(impl)), data_(std::move(data)) {}

  PhysicalSize content_size() const override { return read().content_size; }
  std::optional<PhysicalPosition> outer_position() const override {
    std::lock_guard guard(impl_->data_lock);
    // With positions unknown the window reports none, though the stored position is kept.
    if (!impl_->positions_known) return std::nullopt;
    return data_->info.outer_position;
  }
  bool is_maximized() const override { return read().maximized; }
  bool is_minimized() const override { return read().minimized; }
  bool is_visible() const override { return read().visible; }
  bool is_focused() const override { return read().focused; }
  double scale_factor() const override { return read().scale_factor; }
  std::vector<Monitor> monitors() const override {
    std::lock_guard guard(impl_->data_lock);
    return impl_->monitors;
  }

  std::expected<void, std::string> set_outer_position(PhysicalPosition position) override {
    {
      std::lock_guard guard(impl_->data_lock);
      // Ignored, with no error and no event, while positions are unknown.
      if (!impl_->positions_known) return {};
      data_->info.outer_position = position;
    }
    impl_->send_event(data_->id, Moved{position});
    return {};
  }

  std::expected<void, std::string> set_content_size(PhysicalSize size) override {
    {
      std::lock_guard guard(impl_->data_lock);
      // Clamps to the minimum: with a minimum of 400x300, a request for 200x500 becomes 400x500,
      // and Resized carries 400x500.
      if (auto min = data_->info.min_content_size) {
        size.width = std::max(size.width, min->width);
        size.height = std::max(size.height, min->height);
      }
      data_->info.content_size = size;
    }
    impl_->send_event(data_->id, Resized{size});
    return {};
  }

  void focus() override {
    std::lock_guard guard(impl_->data_lock);
    // Focus is exclusive: every other window loses it, closed ones included.
    for (const auto& w : impl_->windows) w->info.focused = false;
    data_->info.focused = true;
  }

  void hide() override {
    std::lock_guard guard(impl_->data_lock);
    data_->info.visible = false;
  }

  void set_content_protected(bool value) override {
    std::lock_guard guard(impl_->data_lock);
    data_->info.content_protected = value;
  }

  // Only the first call marks the window closed and sends Destroyed; later calls return at once.
  void destroy() override {
    {
      std::lock_guard guard(impl_->data_lock);
      if (!data_->open) return;
      data_->open = false;
    }
    impl_->send_event(data_->id, Destroyed{});
  }

  // Nothing runs in a page view here; each callback is recorded as its handler number with an
  // object of event name, listener id and payload, for tests to read.
  void deliver_event(std::span<const EventCallback> listeners, std::string_view event,
                     const JsonValue& payload) override {
    std::lock_guard guard(impl_->data_lock);
    for (const EventCallback& listener : listeners) {
      data_->info.delivered.emplace_back(
          listener.handler, JsonValue{{"event", event}, {"id", listener.id}, {"payload", payload}});
    }
  }

  std::string current_address() const override { return read().address; }

 private:
  // Copies the whole record under the lock, so each getter sees a consistent snapshot.
  HeadlessWindowInfo read() const {
    std::lock_guard guard(impl_->data_lock);
    return data_->info;
  }

  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Impl::WindowData> data_;
};

}  // namespace

HeadlessBackend::HeadlessBackend() : impl_(std::make_shared<Impl>()) {}

// If the last reference goes on the scenario thread itself, joining would throw because a thread
// cannot join itself, so it is detached instead.
HeadlessBackend::~HeadlessBackend() {
  if (impl_->scenario.joinable()) {
    if (impl_->scenario.get_id() == std::this_thread::get_id())
      impl_->scenario.detach();
    else
      impl_->scenario.join();
  }
}

std::expected<std::unique_ptr<NativeWindow>, std::string> HeadlessBackend::create_window(
    const NativeWindowSpec& spec) {
  auto data = std::make_shared<Impl::WindowData>();
  {
    std::lock_guard guard(impl_->data_lock);
    // The failure is consumed before anything is recorded, so neither the window list nor the
    // count changes.
    if (impl_->fail_next) {
      std::string text = std::move(*impl_->fail_next);
      impl_->fail_next.reset();
      return std::unexpected(text);
    }
    data->id = spec.id;
    HeadlessWindowInfo& info = data->info;
    info.label = spec.label;
    info.address = spec.address;
    info.title = spec.title;
    info.user_agent = spec.user_agent;
    info.start_scripts.reserve(spec.start_scripts.size() + 1);
    // The transport script goes first, ahead of the spec's own start scripts.
    info.start_scripts.emplace_back(HEADLESS_TRANSPORT_SCRIPT);
    info.start_scripts.insert(info.start_scripts.end(), spec.start_scripts.begin(),
                              spec.start_scripts.end());
    info.scale_factor = impl_->scale_factor;
    // The spec's sizes are converted with the current scale factor; the window keeps that factor
    // even if set_scale_factor changes it later.
    info.content_size = to_physical(spec.content_size, impl_->scale_factor);
    if (spec.min_content_size) {
      info.min_content_size = to_physical(*spec.min_content_size, impl_->scale_factor);
      info.content_size.width = std::max(info.content_size.width, info.min_content_size->width);
      info.content_size.height = std::max(info.content_size.height, info.min_content_size->height);
    }
    ++impl_->created;
    // Staggered: the first window made sits at (40,40), the second at (80,80), and so on.
    info.outer_position = {40 * impl_->created, 40 * impl_->created};
    info.visible = spec.visible;
    info.always_on_top = spec.always_on_top;
    info.resizable = spec.resizable;
    // A hidden window never takes focus, even when the spec asks for it.
    if (spec.focus && spec.visible) {
      for (const auto& w : impl_->windows) w->info.focused = false;
      info.focused = true;
    }
    impl_->windows.push_back(data);
  }
  return std::make_unique<HeadlessWindow>(impl_, data);
}

std::expected<void, std::string> HeadlessBackend::run(BackendClient& client,
                                                      std::move_only_function<void()> started) {
  {
    std::lock_guard guard(impl_->queue_lock);
    // Recorded before the hook runs, so backend calls the hook makes on this thread run inline
    // instead of waiting on a loop that is not yet turning.
    impl_->loop_thread = std::this_thread::get_id();
    impl_->client = &client;
  }
  // The hook runs before any queued task; tasks posted meanwhile wait in the queue.
  started();
  {
    std::lock_guard guard(impl_->queue_lock);
    impl_->started = true;
    impl_->queue_changed.notify_all();
  }
  if (auto script = base::read_environment_variable("TALVION_HEADLESS_SCRIPT");
      script && !script->empty() && !impl_->scenario.joinable()) {
    impl_->scenario = std::thread([this, path = *script] { run_scenario_file(path); });
  }
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock guard(impl_->queue_lock);
      impl_->busy = false;
      impl_->queue_changed.notify_all();
      impl_->queue_changed.wait(guard, [&] { return !impl_->queue.empty() || impl_->quitting; });
      // An empty queue here means quit was called; tasks queued before quit have all run.
      if (impl_->queue.empty()) break;
      task = std::move(impl_->queue.front());
      impl_->queue.pop_front();
      impl_->busy = true;
    }
    // Runs outside the lock, so the task can post more work.
    task();
  }
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard guard(impl_->queue_lock);
    // From here post fails; the swapped-out tasks are destroyed unrun when `dropped` leaves scope,
    // which releases any on_loop waiter with false.
    impl_->accepting = false;
    impl_->client = nullptr;
    dropped.swap(impl_->queue);
    impl_->queue_changed.notify_all();
  }
  return {};
}

bool HeadlessBackend::post(std::move_only_function<void()> task) {
  return impl_->post(std::move(task));
}

bool HeadlessBackend::is_loop_thread() const { return impl_->is_loop_thread(); }

void HeadlessBackend::quit() {
  std::lock_guard guard(impl_->queue_lock);
  // Only sets the flag; the loop ends after the tasks already queued.
  impl_->quitting = true;
  impl_->queue_changed.notify_all();
}

void HeadlessBackend::end_process(int status) {
  {
    std::lock_guard guard(impl_->data_lock);
    // With recording on, the status is kept and the call returns, so the process goes on and a
    // test can read it.
    if (impl_->record_exit) {
      impl_->exit_status = status;
      return;
    }
  }
  // std::_Exit skips stdio flushing and destructors, so buffered output is flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void HeadlessBackend::record_exit_instead(bool value) {
  std::lock_guard guard(impl_->data_lock);
  impl_->record_exit = value;
}

std::optional<int> HeadlessBackend::exit_status() const {
  std::lock_guard guard(impl_->data_lock);
  return impl_->exit_status;
}

bool HeadlessBackend::wait_until_started(std::chrono::milliseconds timeout) {
  std::unique_lock guard(impl_->queue_lock);
  return impl_->queue_changed.wait_for(guard, timeout, [&] { return impl_->started; });
}

void HeadlessBackend::sync() {
  // On the loop thread the queue cannot drain while the caller holds the loop, so sync returns at
  // once.
  if (impl_->is_loop_thread()) return;
  // Until the loop is idle: work it does may queue more work.
  for (int round = 0; round < 1000; ++round) {
    // False means the loop has stopped, so there is nothing left to wait for.
    if (!impl_->on_loop([] {})) return;
    std::lock_guard guard(impl_->queue_lock);
    if (impl_->queue.empty()) return;
  }
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard guard(impl_->data_lock);
  impl_->monitors = std::move(monitors);
}

void HeadlessBackend::set_scale_factor(double scale) {
  std::lock_guard guard(impl_->data_lock);
  // Only windows created afterwards take this factor; existing windows keep theirs.
  impl_->scale_factor = scale;
}

void HeadlessBackend::set_positions_known(bool value) {
  std::lock_guard guard(impl_->data_lock);
  impl_->positions_known = value;
}

void HeadlessBackend::fail_next_window(std::string text) {
  std::lock_guard guard(impl_->data_lock);
  impl_->fail_next = std::move(text);
}

namespace {

// Runs `change` on the window's data under the lock, then sends `event`.
template <class Change>
bool act(HeadlessBackend::Impl& impl, std::string_view label, Change change) {
  bool found = false;
  // Lookup, change and delivery happen in one task on the loop, so the client gets the event
  // before the call returns, unlike the window methods, which post it.
  bool posted = impl.on_loop([&] {
    auto window = impl.find(label);
    if (window == nullptr) return;
    found = true;
    std::optional<WindowEvent> event;
    {
      std::lock_guard guard(impl.data_lock);
      event = change(*window);
    }
    // A change that returns no event, such as minimize, maximize or an unreported move, only
    // updates the data.
    if (event && impl.client != nullptr) impl.client->window_event(window->id, std::move(*event));
  });
  // False both when the loop takes no more requests and when no open window has the label.
  return posted && found;
}

}  // namespace

bool HeadlessBackend::raise_close_attempt(std::string_view label) {
  // Only the request is delivered; whether the window closes is up to the client.
  return act(*impl_, label, [](Impl::WindowData&) { return WindowEvent(CloseRequested{}); });
}

bool HeadlessBackend::raise_destroyed(std::string_view label) {
  return act(*impl_, label, [](Impl::WindowData& w) {
    // Marked closed under the lock before the event, so find no longer sees the window while the
    // client handles Destroyed.
    w.open = false;
    return WindowEvent(Destroyed{});
  });
}

bool HeadlessBackend::raise_resize(std::string_view label, PhysicalSize size) {
  return act(*impl_, label, [size](Impl::WindowData& w) mutable {
    // The same clamp as set_content_size, so a raised resize below the minimum is reported at the
    // minimum.
    if (auto min = w.info.min_content_size) {
      size.width = std::max(size.width, min->width);
      size.height = std::max(size.height, min->height);
    }
    w.info.content_size = size;
    return WindowEvent(Resized{size});
  });
}

bool HeadlessBackend::raise_move(std::string_view label, PhysicalPosition position) {
  // Captures by reference, which holds because act waits until the loop has finished the task.
  return act(*impl_, label, [&](Impl::WindowData& w) -> std::optional<WindowEvent> {
    w.info.outer_position = position;
    // Where positions are not told, the window moves unreported.
    if (!impl_->positions_known) return std::nullopt;
    return WindowEvent(Moved{position});
  });
}

bool HeadlessBackend::set_minimized(std::string_view label, bool value) {
  return act(*impl_, label, [value](Impl::WindowData& w) -> std::optional<WindowEvent> {
    w.info.minimized = value;
    // Minimizing drops focus; restoring does not give it back.
    if (value) w.info.focused = false;
    return std::nullopt;
  });
}

bool HeadlessBackend::set_maximized(std::string_view label, bool value) {
  return act(*impl_, label, [value](Impl::WindowData& w) -> std::optional<WindowEvent> {
    w.info.maximized = value;
    return std::nullopt;
  });
}

bool HeadlessBackend::raise_end_request() {
  bool delivered = false;
  bool posted = impl_->on_loop([&] {
    // No client means run has not started or has already ended; the call then reports false.
    if (impl_->client == nullptr) return;
    delivered = true;
    impl_->client->end_requested();
  });
  return posted && delivered;
}

bool HeadlessBackend::navigate(std::string_view label, std::string address) {
  bool found = false;
  bool posted = impl_->on_loop([&] {
    auto window = impl_->find(label);
    if (window == nullptr) return;
    found = true;
    {
      std::lock_guard guard(impl_->data_lock);
      // Only the address changes; the client is told that a new document started, and no window
      // event is sent.
      window->info.address = address;
    }
    if (impl_->client != nullptr) impl_->client->document_started(window->id);
  });
  return posted && found;
}

std::optional<PageReply> HeadlessBackend::play_page_call(std::string_view label,
                                                         std::string_view page_address,
                                                         std::string_view key, JsonValue args,
                                                         std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::promise<PageReply>>();
  auto reply = answer->get_future();
  bool found = false;
  bool posted = impl_->on_loop([&] {
    auto window = impl_->find(label);
    if (window == nullptr || impl_->client == nullptr) return;
    found = true;
    std::string address;
    // "local" maps to HEADLESS_LOCAL_ADDRESS; an empty text takes the window's current address.
    if (page_address == "local")
      address = std::string(HEADLESS_LOCAL_ADDRESS);
    else if (page_address.empty())
      address = window->info.address;
    else
      address = std::string(page_address);
    // An address that does not parse travels as a null URL instead of failing the call.
    auto parsed = url::parse_url(address);
    PageMessage message{std::string(key),
                        parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr,
                        [answer](bool ok, JsonValue value) {
                          answer->set_value(PageReply{ok, std::move(value)});
                        }};
    // When the client gives back no runner, nothing answers and the wait below runs out the
    // timeout.
    if (PageCallRun run = impl_->client->page_message(window->id, std::move(message))) {
      run(std::move(args));
    }
  });
  if (!posted || !found) return std::nullopt;
  // Waits after on_loop has returned, so later loop tasks can still supply the answer.
  if (reply.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return reply.get();
}

std::optional<HeadlessWindowInfo> HeadlessBackend::window_info(std::string_view label) const {
  // find takes and releases data_lock on its own, so the copy below takes it again.
  auto window = impl_->find(label);
  if (window == nullptr) return std::nullopt;
  std::lock_guard guard(impl_->data_lock);
  return window->info;
}

std::vector<HeadlessWindowInfo> HeadlessBackend::windows() const {
  std::lock_guard guard(impl_->data_lock);
  std::vector<HeadlessWindowInfo> out;
  for (const auto& w : impl_->windows) {
    // Closed windows stay in the vector but are left out; the rest keep creation order.
    if (w->open) out.push_back(w->info);
  }
  return out;
}

// The runner lives in headless_scenario.cpp and drives the backend only
// through its public test controls.
void HeadlessBackend::run_scenario_file(const std::string& path) {
  run_headless_scenario(*this, path);
}

std::shared_ptr<HeadlessBackend> install_headless_backend() {
  auto backend = std::make_shared<HeadlessBackend>();
  install_backend(backend);
  return backend;
}

}  // namespace talvion::platform
