#include "platform/linux_notification_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/system_info.h"

namespace talvion::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr int CALL_TIMEOUT_MS = 5000;
// The service's own display time: the short one of the toast.
constexpr gint32 EXPIRE_DEFAULT = -1;

std::string error_text(GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown D-Bus error";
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

// Where the program runs installed, its icons lie in the hicolor theme of
// its prefix, beside bin/.
constexpr const char* INSTALLED_ICON_FOLDER = "../share/icons/hicolor/128x128/apps";

// The icon as the service is told it: where the program runs installed and
// the icon named is there, its file by its absolute path, since some
// services (dunst) look names up only in fixed folders, which a prefix such
// as ~/.local is not among; elsewhere (the build tree) the name itself.
std::string service_icon(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  auto program = executable_path();
  if (!program) return name;
  const std::filesystem::path file =
      (program->parent_path() / INSTALLED_ICON_FOLDER / (name + ".png")).lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return name;
  const std::string path = file.string();
  // D-Bus texts are UTF-8: a path that is not is not named.
  return g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) ? path : name;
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
  const std::string app_icon = valid_utf8(service_icon(request.app_icon));
  const std::string title = valid_utf8(request.title);
  std::string body = valid_utf8(request.body);
  if (body_markup) {
    // Shown as it is: the markup's own characters become references.
    std::string escaped;
    base::append_markup_escaped(escaped, body, base::MarkupQuotes::Keep);
    body = std::move(escaped);
  }
  const gchar* const no_actions[] = {nullptr};
  return g_variant_new("(susss^asa{sv}i)", app_name.c_str(), 0u, app_icon.c_str(), title.c_str(),
                       body.c_str(), no_actions, &hints, EXPIRE_DEFAULT);
}

}  // namespace

// The service's thread and everything it owns: the D-Bus client. Callers
// only hand notifications to the queue, which wakes the thread; the
// connection, the watch of the service's name, the capabilities and the
// calls belong to the thread, which runs a main context of its own, so
// every GIO callback comes back to it. The queue decides what may go when
// (notification_queue.h); the thread knows whom to send it to:
//
//   asking        A waiting notification while the owner's capabilities
//                 are not known: one GetCapabilities call asks the owner.
//   waiting for   While the name has no owner (the bus is asked once to
//   an owner      start one). The watch of the name tells when an owner
//                 comes; after SERVICE_APPEAR_WAIT_MS from its submission
//                 the notification fails.
//
// At the end of the program, flush() sends everything still waiting at
// once, without waiting for capabilities or answers, and waits for the bus
// daemon to have taken it (not for the service).
class LinuxNotificationService::Worker {
 public:
  explicit Worker(std::optional<std::string> bus_address)
      : bus_address_(std::move(bus_address)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        cancel_(g_cancellable_new()),
        queue_([this] { attach_idle(&Worker::on_wake); }) {
    thread_ = std::thread([this] { run(); });
  }

  ~Worker() {
    queue_.close();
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
    return queue_.submit(std::move(request), std::move(done));
  }

  bool flush(std::chrono::milliseconds bound) { return queue_.flush(bound); }

 private:
  using Clock = NotificationQueue::Clock;
  using Job = NotificationQueue::Job;
  // One call under way, with what it was sent for.
  struct NotifyCall {
    Worker* worker;
    Job job;
  };
  struct CapabilitiesCall {
    Worker* worker;
    std::string owner;  // the one asked
  };
  struct FlushCall {
    Worker* worker;
    std::uint64_t ticket;
  };
  enum class Capabilities { Unknown, Asking, Known };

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
    // what is still waiting fails as it is taken.
    while (in_flight_ > 0 || g_main_context_iteration(context_, FALSE)) {
      if (in_flight_ > 0) g_main_context_iteration(context_, TRUE);
    }
    take_received();
    queue_.fail_waiting(std::string(QUEUE_CLOSING_TEXT));
    stop_appear_timer();
    drop_connection();
    g_main_context_pop_thread_default(context_);
  }

  static gboolean on_wake(gpointer data) {
    Worker& self = *static_cast<Worker*>(data);
    const std::optional<std::uint64_t> flush = self.queue_.woken();
    self.take_received();
    if (flush) {
      self.hand_over_waiting(*flush);
    } else {
      self.pump();
    }
    return G_SOURCE_REMOVE;
  }

  // Received to waiting, once there is a connection to send them on.
  void take_received() {
    for (Job& job : queue_.take_received()) {
      if (g_cancellable_is_cancelled(cancel_)) {
        queue_.finish(job, std::string(QUEUE_CLOSING_TEXT));
      } else if (auto connected = connect(); !connected) {
        queue_.finish(job, connected.error());
      } else {
        queue_.wait(std::move(job));
      }
    }
  }

  // Sends from the front of the waiting ones what may go now.
  void pump() {
    if (connection_ == nullptr || queue_.next() == nullptr || !owner_told_) return;
    if (owner_.empty()) {
      start_service();
      if (appear_timer_ == nullptr) arm_appear_timer(*queue_.oldest_waiting());
      return;
    }
    stop_appear_timer();
    while (queue_.may_send()) {
      Job& front = *queue_.next();
      if (!front.body_markup) {
        if (capabilities_ != Capabilities::Known) {
          if (capabilities_ == Capabilities::Unknown) ask_capabilities();
          return;
        }
        front.body_markup = body_markup_;
      }
      send(queue_.send_next());
    }
  }

  // The connection to the bus, made on first use and again after the bus
  // closed it, with a watch of the service's name. A new connection knows
  // nothing of the service yet. It is the worker's own, not GLib's shared
  // one: the shared connection ends the process when the bus goes, and the
  // bus's end must cost only the notifications waiting then.
  std::expected<void, std::string> connect() {
    if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) return {};
    drop_connection();
    GError* error = nullptr;
    std::string address;
    if (bus_address_) {
      address = *bus_address_;
    } else if (gchar* found =
                   g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_, &error)) {
      address = found;
      g_free(found);
    }
    if (error == nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancel_, &error);
    }
    if (connection_ == nullptr) {
      std::string text = error_text(error);
      if (error != nullptr) g_error_free(error);
      return std::unexpected(std::move(text));
    }
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Its callbacks come to this thread's context, the thread default. When
    // the bus goes, the watch says the name has no owner: what waits then
    // waits as for a service that has not appeared yet.
    name_watch_ =
        g_bus_watch_name_on_connection(connection_, SERVICE, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &Worker::on_owner, &Worker::on_no_owner, this, nullptr);
    return {};
  }

  void drop_connection() {
    if (name_watch_ != 0) g_bus_unwatch_name(std::exchange(name_watch_, 0));
    if (connection_ != nullptr) g_object_unref(std::exchange(connection_, nullptr));
    owner_.clear();
    owner_told_ = false;
    capabilities_ = Capabilities::Unknown;
  }

  // A new owner of the service's name may have other capabilities, and
  // takes the notifications that found nobody.
  static void on_owner(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    Worker& self = *static_cast<Worker*>(data);
    self.new_owner(owner);
    self.pump();
  }

  static void on_no_owner(GDBusConnection*, const gchar*, gpointer data) {
    Worker& self = *static_cast<Worker*>(data);
    self.new_owner("");
    self.pump();
  }

  void new_owner(std::string owner) {
    owner_ = std::move(owner);
    owner_told_ = true;
    capabilities_ = Capabilities::Unknown;
    start_asked_ = false;
    queue_.for_each_waiting([](Job& job) { job.body_markup.reset(); });
  }

  // Nobody owns the name: asks the bus, once, to start the service.
  void start_service() {
    if (start_asked_) return;
    start_asked_ = true;
    ++in_flight_;
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "StartServiceByName",
                           g_variant_new("(su)", SERVICE, 0u), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &Worker::on_started, this);
  }

  // Whatever the answer, the watch tells whether an owner came.
  static void on_started(GObject* source, GAsyncResult* result, gpointer data) {
    Worker& self = *static_cast<Worker*>(data);
    --self.in_flight_;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  void ask_capabilities() {
    capabilities_ = Capabilities::Asking;
    ++in_flight_;
    g_dbus_connection_call(connection_, owner_.c_str(), OBJECT_PATH, INTERFACE, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                           cancel_, &Worker::on_capabilities, new CapabilitiesCall{this, owner_});
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesCall> call(static_cast<CapabilitiesCall*>(data));
    Worker& self = *call->worker;
    --self.in_flight_;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    const bool markup = reply != nullptr && names_body_markup(reply);
    if (reply != nullptr) g_variant_unref(reply);
    // An answer of an owner that has gone meanwhile counts for nothing.
    if (call->owner != self.owner_ || self.capabilities_ != Capabilities::Asking) return;
    if (reply != nullptr) {
      self.capabilities_ = Capabilities::Known;
      self.body_markup_ = markup;
    } else {
      // The ones waiting now go without markup; the next is asked again.
      self.capabilities_ = Capabilities::Unknown;
      self.queue_.for_each_waiting([](Job& job) {
        if (!job.body_markup) job.body_markup = false;
      });
    }
    self.pump();
  }

  void send(Job job) {
    GVariant* parameters = notify_parameters(job.request, *job.body_markup);
    ++in_flight_;
    g_dbus_connection_call(connection_, SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, cancel_,
                           &Worker::on_notified, new NotifyCall{this, std::move(job)});
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    Worker& self = *call->worker;
    --self.in_flight_;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      self.queue_.answered(call->job, std::nullopt);
    } else if (names_no_owner(error) && !g_cancellable_is_cancelled(self.cancel_)) {
      self.queue_.wait_again(std::move(call->job));
    } else {
      self.queue_.answered(call->job, error_text(error));
    }
    if (error != nullptr) g_error_free(error);
    self.pump();
  }

  // Nobody owned the name and the bus started nobody: the service may
  // still be starting on its own.
  static bool names_no_owner(const GError* error) {
    return error != nullptr &&
           (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
  }

  // The end of the program: every notification still waiting goes out now,
  // with no answer asked for, and the bus is waited for. `ticket`: the
  // flushes asked for so far, which this one serves.
  void hand_over_waiting(std::uint64_t ticket) {
    if (connection_ == nullptr) return queue_.flush_done(ticket);
    for (Job& job : queue_.take_waiting()) {
      const bool markup =
          job.body_markup.value_or(capabilities_ == Capabilities::Known && body_markup_);
      GDBusMessage* message =
          g_dbus_message_new_method_call(SERVICE, OBJECT_PATH, INTERFACE, "Notify");
      g_dbus_message_set_body(message, notify_parameters(job.request, markup));
      g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
      (void)g_dbus_connection_send_message(connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                           nullptr, nullptr);
      g_object_unref(message);
      queue_.finish(job, std::nullopt);
    }
    stop_appear_timer();
    // The bus daemon handles a connection's messages in order: once it has
    // answered a question asked after them, it has routed every one of them
    // to the service's queue, where they stay when this process ends. A
    // flush of the connection would only say that they are in the socket.
    ++in_flight_;
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &Worker::on_bus_reached,
                           new FlushCall{this, ticket});
  }

  static void on_bus_reached(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FlushCall> call(static_cast<FlushCall*>(data));
    Worker& self = *call->worker;
    --self.in_flight_;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    self.queue_.flush_done(call->ticket);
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
    // Those that come later ask the bus to start the service again.
    if (self.queue_.expire(Clock::now(), no_service_text())) self.start_asked_ = false;
    self.pump();
    return G_SOURCE_REMOVE;
  }

  static std::string no_service_text() {
    return "no notification service (" + std::string(SERVICE) + ") appeared within " +
           std::to_string(SERVICE_APPEAR_WAIT_MS / 1000) + " s";
  }

  const std::optional<std::string> bus_address_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  GCancellable* const cancel_;
  NotificationQueue queue_;
  std::thread thread_;

  // The thread's own.
  GDBusConnection* connection_ = nullptr;
  guint name_watch_ = 0;
  std::string owner_;        // the unique name of the service's owner; empty: none
  bool owner_told_ = false;  // the watch has said whether there is one
  bool start_asked_ = false;
  Capabilities capabilities_ = Capabilities::Unknown;
  bool body_markup_ = false;
  GSource* appear_timer_ = nullptr;
  std::size_t in_flight_ = 0;  // calls under way, all kinds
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
  return worker_->submit(request, nullptr);
}

bool LinuxNotificationService::flush(std::chrono::milliseconds bound) {
  return worker_->flush(bound);
}

std::expected<void, std::string> LinuxNotificationService::send(ToastRequest request,
                                                                Outcome done) {
  return worker_->submit(std::move(request), std::move(done));
}

}  // namespace talvion::platform
