#include "platform/linux_notification_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/text.h"

namespace talvion::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr int CALL_TIMEOUT_MS = 5000;
// The service's own display time: the short one of the toast.
constexpr gint32 EXPIRE_DEFAULT = -1;
constexpr std::string_view CLOSING_TEXT = "the notification service connection is closing";

std::string error_text(GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown D-Bus error";
}

std::string queue_full_text() {
  return "too many notifications are waiting for the notification service (at most " +
         std::to_string(MAX_PENDING_NOTIFICATIONS) + ")";
}

// D-Bus texts must be UTF-8; anything else has its bad bytes replaced.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(made);
  g_free(made);
  return out;
}

// Whether a GetCapabilities answer names "body-markup": the service reads
// markup in the body, which is then escaped so that it shows as it is.
bool names_body_markup(GVariant* reply) {
  GVariant* list = g_variant_get_child_value(reply, 0);
  gsize count = 0;
  const gchar** caps = g_variant_get_strv(list, &count);
  bool markup = false;
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(caps[i]) == "body-markup") markup = true;
  }
  g_free(caps);
  g_variant_unref(list);
  return markup;
}

GVariant* notify_parameters(const ToastRequest& request, bool body_markup) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (request.silent) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (request.sound) {
    if (auto name = freedesktop_sound_name(*request.sound)) {
      g_variant_builder_add(&hints, "{sv}", "sound-name",
                            g_variant_new_string(std::string(*name).c_str()));
    }
  }
  if (!request.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(valid_utf8(request.desktop_entry).c_str()));
  }
  const std::string app_name = valid_utf8(request.app_name);
  const std::string title = valid_utf8(request.title);
  std::string body = valid_utf8(request.body);
  if (body_markup) {
    // Shown as it is: the markup's own characters become references.
    std::string escaped;
    base::append_markup_escaped(escaped, body, base::MarkupQuotes::Keep);
    body = std::move(escaped);
  }
  const gchar* const no_actions[] = {nullptr};
  return g_variant_new("(susss^asa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                       no_actions, &hints, EXPIRE_DEFAULT);
}

}  // namespace

// The service's thread and everything it owns. Callers only queue jobs
// (under `lock_`); the connection, the capabilities and the calls belong to
// the thread, which runs a main context of its own, so every GIO callback
// comes back to it.
class LinuxNotificationService::Worker {
 public:
  explicit Worker(std::optional<std::string> bus_address)
      : bus_address_(std::move(bus_address)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        cancel_(g_cancellable_new()) {
    thread_ = std::thread([this] { run(); });
  }

  ~Worker() {
    {
      std::lock_guard guard(lock_);
      closing_ = true;
    }
    g_cancellable_cancel(cancel_);
    // Through the context, so that a loop that has not started yet ends too.
    attach_idle(&Worker::on_quit);
    thread_.join();
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::expected<void, std::string> submit(ToastRequest request, Outcome done) {
    std::lock_guard guard(lock_);
    if (closing_) return std::unexpected(std::string(CLOSING_TEXT));
    const Clock::time_point now = Clock::now();
    if (waiting_since_.size() >= MAX_QUEUED_NOTIFICATIONS) return std::unexpected(queued_text());
    if (waiting_since_.size() >= MAX_PENDING_NOTIFICATIONS &&
        now - *waiting_since_.begin() >= std::chrono::milliseconds(SLOW_SERVICE_MS)) {
      return std::unexpected(queue_full_text());
    }
    waiting_since_.insert(now);
    inbox_.push_back(Job{std::move(request), std::move(done), now});
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      attach_idle(&Worker::on_submitted);
    }
    return {};
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    ToastRequest request;
    Outcome done;
    Clock::time_point submitted;
    bool body_markup = false;  // as the service's capabilities said
    unsigned generation = 0;   // owner changes seen when it was sent
  };
  // One Notify call under way.
  struct NotifyCall {
    Worker* worker;
    Job job;
  };
  // One GetCapabilities call under way, asked of the owner of `generation`.
  struct CapabilitiesCall {
    Worker* worker;
    unsigned generation;
  };
  enum class Capabilities { Unknown, Asking, Known };

  static std::string queued_text() {
    return "too many notifications are queued for the notification service (at most " +
           std::to_string(MAX_QUEUED_NOTIFICATIONS) + ")";
  }

  void attach_idle(GSourceFunc function) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, function, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  static gboolean on_quit(gpointer self) {
    g_main_loop_quit(static_cast<Worker*>(self)->loop_);
    return G_SOURCE_REMOVE;
  }

  void run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Closing: the calls under way were cancelled and come back as failures;
    // what is still queued fails as it is taken.
    while (in_flight_ > 0 || g_main_context_iteration(context_, FALSE)) {
      if (in_flight_ > 0) g_main_context_iteration(context_, TRUE);
    }
    take_inbox();
    for (std::deque<Job>* jobs : {&asking_, &ready_, &no_owner_}) {
      fail_all(*jobs, std::string(CLOSING_TEXT));
    }
    stop_appear_timer();
    drop_connection();
    g_main_context_pop_thread_default(context_);
  }

  static gboolean on_submitted(gpointer self) {
    static_cast<Worker*>(self)->take_inbox();
    return G_SOURCE_REMOVE;
  }

  void take_inbox() {
    std::deque<Job> jobs;
    {
      std::lock_guard guard(lock_);
      jobs.swap(inbox_);
      drain_scheduled_ = false;
    }
    for (Job& job : jobs) take(std::move(job));
  }

  void take(Job job) {
    if (g_cancellable_is_cancelled(cancel_)) return finish(job, std::string(CLOSING_TEXT));
    if (auto connected = connect(); !connected) return finish(job, connected.error());
    if (capabilities_ == Capabilities::Known) {
      job.body_markup = body_markup_;
      return send(std::move(job));
    }
    // Held until the capabilities are answered, or the question failed.
    asking_.push_back(std::move(job));
    if (capabilities_ == Capabilities::Unknown) ask_capabilities();
  }

  // The connection to the bus, made on first use and again after the bus
  // closed it. A new connection knows nothing of the service yet.
  std::expected<void, std::string> connect() {
    if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) return {};
    drop_connection();
    GError* error = nullptr;
    if (bus_address_) {
      connection_ = g_dbus_connection_new_for_address_sync(
          bus_address_->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancel_, &error);
    } else {
      connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_, &error);
    }
    if (connection_ == nullptr) {
      std::string text = error_text(error);
      if (error != nullptr) g_error_free(error);
      return std::unexpected(std::move(text));
    }
    // A new owner of the service's name may have other capabilities, and
    // takes the notifications that found nobody.
    owner_watch_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", SERVICE, G_DBUS_SIGNAL_FLAGS_NONE, &Worker::on_owner_changed, this,
        nullptr);
    return {};
  }

  void drop_connection() {
    if (connection_ == nullptr) return;
    if (owner_watch_ != 0) g_dbus_connection_signal_unsubscribe(connection_, owner_watch_);
    owner_watch_ = 0;
    g_object_unref(connection_);
    connection_ = nullptr;
    forget_capabilities();
  }

  void forget_capabilities() {
    ++generation_;
    if (capabilities_ == Capabilities::Known) capabilities_ = Capabilities::Unknown;
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    Worker& self = *static_cast<Worker*>(data);
    self.forget_capabilities();
    const gchar* new_owner = nullptr;
    g_variant_get_child(parameters, 2, "&s", &new_owner);
    if (new_owner == nullptr || *new_owner == '\0') return;
    std::deque<Job> jobs;
    jobs.swap(self.no_owner_);
    self.stop_appear_timer();
    for (Job& job : jobs) self.take(std::move(job));
  }

  void ask_capabilities() {
    capabilities_ = Capabilities::Asking;
    ++in_flight_;
    // Auto-start: a bus that can start the service holds the call until the
    // service owns its name.
    g_dbus_connection_call(connection_, SERVICE, OBJECT_PATH, INTERFACE, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, cancel_,
                           &Worker::on_capabilities, new CapabilitiesCall{this, generation_});
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesCall> call(static_cast<CapabilitiesCall*>(data));
    Worker& self = *call->worker;
    --self.in_flight_;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    const bool markup = reply != nullptr && names_body_markup(reply);
    // Kept only when the owner that answered is still the owner; a failed
    // question is asked again for the next notification.
    if (reply != nullptr && call->generation == self.generation_) {
      self.capabilities_ = Capabilities::Known;
      self.body_markup_ = markup;
    } else {
      self.capabilities_ = Capabilities::Unknown;
    }
    if (reply != nullptr) g_variant_unref(reply);
    std::deque<Job> jobs;
    jobs.swap(self.asking_);
    for (Job& job : jobs) {
      job.body_markup = markup;
      self.send(std::move(job));
    }
  }

  // Sends the job's Notify call, or queues it behind the calls under way.
  void send(Job job) {
    if (connection_ == nullptr) return finish(job, std::string(CLOSING_TEXT));
    if (notify_calls_ >= MAX_CALLS_UNDER_WAY) return ready_.push_back(std::move(job));
    GVariant* parameters = notify_parameters(job.request, job.body_markup);
    job.generation = generation_;
    ++in_flight_;
    ++notify_calls_;
    g_dbus_connection_call(connection_, SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, cancel_,
                           &Worker::on_notified, new NotifyCall{this, std::move(job)});
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    Worker& self = *call->worker;
    --self.in_flight_;
    --self.notify_calls_;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      self.finish(call->job, std::nullopt);
    } else if (names_no_owner(error) && !g_cancellable_is_cancelled(self.cancel_)) {
      self.await_owner(std::move(call->job));
    } else {
      self.finish(call->job, error_text(error));
    }
    if (error != nullptr) g_error_free(error);
    while (self.notify_calls_ < MAX_CALLS_UNDER_WAY && !self.ready_.empty()) {
      Job next = std::move(self.ready_.front());
      self.ready_.pop_front();
      self.send(std::move(next));
    }
  }

  // Nobody owned the name and the bus started nobody: the service may
  // still be starting on its own.
  static bool names_no_owner(const GError* error) {
    return error != nullptr &&
           (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
  }

  void await_owner(Job job) {
    // An owner came while the call was under way: try it at once.
    if (job.generation != generation_) return take(std::move(job));
    no_owner_.push_back(std::move(job));
    if (appear_timer_ == nullptr) arm_appear_timer(no_owner_.front().submitted);
  }

  void arm_appear_timer(Clock::time_point oldest) {
    const auto due = oldest + std::chrono::milliseconds(SERVICE_APPEAR_WAIT_MS);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    appear_timer_ = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, left.count())));
    g_source_set_callback(appear_timer_, &Worker::on_appear_timeout, this, nullptr);
    g_source_attach(appear_timer_, context_);
  }

  void stop_appear_timer() {
    if (appear_timer_ == nullptr) return;
    g_source_destroy(appear_timer_);
    g_source_unref(std::exchange(appear_timer_, nullptr));
  }

  // Fails the notifications that have waited for an owner too long.
  static gboolean on_appear_timeout(gpointer data) {
    Worker& self = *static_cast<Worker*>(data);
    g_source_unref(std::exchange(self.appear_timer_, nullptr));
    const auto limit = Clock::now() - std::chrono::milliseconds(SERVICE_APPEAR_WAIT_MS);
    while (!self.no_owner_.empty() && self.no_owner_.front().submitted <= limit) {
      Job job = std::move(self.no_owner_.front());
      self.no_owner_.pop_front();
      self.finish(job, no_service_text());
    }
    if (!self.no_owner_.empty()) self.arm_appear_timer(self.no_owner_.front().submitted);
    return G_SOURCE_REMOVE;
  }

  static std::string no_service_text() {
    return "no notification service (" + std::string(SERVICE) + ") appeared within " +
           std::to_string(SERVICE_APPEAR_WAIT_MS / 1000) + " s";
  }

  void fail_all(std::deque<Job>& jobs, const std::string& text) {
    std::deque<Job> taken;
    taken.swap(jobs);
    for (Job& job : taken) finish(job, text);
  }

  // Gives the job its outcome: success, or the error text.
  void finish(Job& job, std::optional<std::string> error) {
    if (job.done) {
      if (error) {
        job.done(std::unexpected(std::move(*error)));
      } else {
        job.done({});
      }
    }
    std::lock_guard guard(lock_);
    waiting_since_.erase(waiting_since_.find(job.submitted));
  }

  const std::optional<std::string> bus_address_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  GCancellable* const cancel_;
  std::thread thread_;

  // Shared with the callers.
  std::mutex lock_;
  std::deque<Job> inbox_;
  bool drain_scheduled_ = false;
  bool closing_ = false;
  // When each notification submitted and not finished was submitted.
  std::multiset<Clock::time_point> waiting_since_;

  // The thread's own.
  GDBusConnection* connection_ = nullptr;
  guint owner_watch_ = 0;
  Capabilities capabilities_ = Capabilities::Unknown;
  bool body_markup_ = false;
  unsigned generation_ = 0;   // counts the owner changes seen
  std::deque<Job> asking_;    // waiting for the service's capabilities
  std::deque<Job> ready_;     // waiting for a call under way to end
  std::deque<Job> no_owner_;  // waiting for an owner of the name
  GSource* appear_timer_ = nullptr;
  std::size_t notify_calls_ = 0;  // Notify calls under way
  std::size_t in_flight_ = 0;     // calls under way, the capabilities' included
};

std::optional<std::string_view> freedesktop_sound_name(std::string_view sound) {
  if (sound == "IM" || sound == "SMS") return "message-new-instant";
  if (sound == "Mail") return "message-new-email";
  if (sound == "Reminder" || sound.starts_with("Alarm")) return "alarm-clock-elapsed";
  if (sound.starts_with("Call")) return "phone-incoming-call";
  return std::nullopt;
}

LinuxNotificationService::LinuxNotificationService(std::optional<std::string> bus_address)
    : worker_(std::make_unique<Worker>(std::move(bus_address))) {}

LinuxNotificationService::~LinuxNotificationService() = default;

std::expected<void, std::string> LinuxNotificationService::show(const ToastRequest& request) {
  return worker_->submit(request, [](std::expected<void, std::string> outcome) {
    if (!outcome) report_notification_not_shown(outcome.error());
  });
}

std::expected<void, std::string> LinuxNotificationService::send(ToastRequest request,
                                                                Outcome done) {
  return worker_->submit(std::move(request), std::move(done));
}

}  // namespace talvion::platform
