/*
 * Runs the connection to the radio on behalf of the routes and the program start. A stored
 * configuration is turned into a backend by ConnectFromConfig and handed to the one Manager, whose
 * status and log entries are broadcast to the web clients. Work that may block runs on named
 * threads kept in tasks_, guarded by tasksMu_ together with closing_. The destructor depends on a
 * fixed order: refuse new tasks, disconnect, then join.
 */
#include "app/radio/radio_component.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "app/log.h"
#include "diagnostics/diag_log.h"
#include "util/background.h"

namespace velt::app {

// With e2e set, a configuration marked auto-connect is passed over and only lastConnectedConfigId
// counts. That id may name a configuration since deleted or one without a model; both give an
// empty result.
std::optional<config::RadioConfig> ChooseAutoConnectConfig(const config::Config& cfg, bool e2e) {
  if (!cfg.radioConfigs) return std::nullopt;
  if (!e2e) {
    if (const config::RadioConfig* rc = cfg.AutoConnectConfig()) return *rc;
  }
  if (cfg.lastConnectedConfigId.empty()) return std::nullopt;
  const config::RadioConfig* last = cfg.FindRadioConfig(cfg.lastConnectedConfigId);
  if (last && !last->model.empty()) return *last;
  return std::nullopt;
}

namespace {

radio::Manager::Options WithLogLine(radio::Manager::Options o) {
  if (!o.logLine) o.logLine = [](std::string_view l) { Logf("{}", l); };
  return o;
}

}  // namespace

// The manager is built from options_, so options_ must stay declared before manager_ in the class.
// Its callbacks hold a reference to web, which must outlive this component.
RadioComponent::RadioComponent(Settings& settings, WebFrontier& web, Options options)
    : settings_(settings),
      options_(std::move(options)),
      manager_(
          WithLogLine(options_.manager),
          [&web](const radio::RadioStatus& s) { web.wsHub.Broadcast("radio_status", radio::ToJSON(s)); },
          [&web](const radio::LogEntry& e) {
            web.wsHub.Broadcast("radio_log", radio::ToJSON(e));
            diagnostics::logRadioEntry(e);
          }) {}

RadioComponent::~RadioComponent() {
  {
    // Set before the disconnect, so that no task can start a new connect after it.
    util::MutexLock lk(tasksMu_);
    closing_ = true;
  }
  // Ends a connect still under way, so the tasks waiting on it return.
  (void)manager_.Disconnect();
  // The list is swapped out under the lock and joined outside it, so a task that calls startTask
  // meanwhile can take the lock, see closing_ and return.
  std::vector<Task> tasks;
  {
    util::MutexLock lk(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

// Does nothing once the component is closing. Finished tasks are joined and removed here, so the
// list does not grow with each connect; tasks still running are left alone.
void RadioComponent::startTask(const std::string& name, std::function<void()> body) {
  util::MutexLock lk(tasksMu_);
  if (closing_) return;
  std::erase_if(tasks_, [](Task& t) {
    if (!t.ended->load()) return false;
    if (t.thread.joinable()) t.thread.join();
    return true;
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Linux allows a thread name 15 characters plus the terminator and rejects longer ones, so
  // "radio-autoconnect" becomes "radio-autoconne".
  std::string threadName = name.substr(0, 15);
  tasks_.push_back(Task{ended, std::jthread([ended, name, threadName, body = std::move(body)] {
                          ::pthread_setname_np(::pthread_self(), threadName.c_str());
                          util::RunWithRecover(name, body);
                          ended->store(true);
                        })});
}

std::expected<void, std::string> RadioComponent::SetFrequency(std::int64_t hz) {
  if (auto r = manager_.SetFrequency(hz); !r) return std::unexpected(r.error().message);
  return {};
}

std::expected<void, std::string> RadioComponent::Disconnect() {
  if (auto r = manager_.Disconnect(); !r) return std::unexpected(r.error().message);
  return {};
}

radio::Result<void> RadioComponent::ConnectFromConfig(const config::RadioConfig& rc) {
  radio::ConnectConfig cc = radio::ConnectConfigFromSettings(rc);
  radio::FactoryEnv env = options_.factory;
  if (!env.logLine) env.logLine = [](std::string_view l) { Logf("{}", l); };
  if (!rc.id.empty()) {
    // The callback may run after rc is gone, so it captures the id by value and looks the
    // configuration up again.
    Settings* settings = &settings_;
    std::string id = rc.id;
    env.onFlexDiscoveredIP = [settings, id](const std::string& ip) {
      // This first look avoids a settings update when the address is unchanged. The update checks
      // again, because the configuration may have changed or gone in between.
      auto cur = settings->LoadConfig();
      const config::RadioConfig* stored = cur->FindRadioConfig(id);
      if (!stored || stored->flexLastIP == ip) return;
      (void)settings->UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
        if (config::RadioConfig* s = c.FindRadioConfig(id); s && s->flexLastIP != ip) s->flexLastIP = ip;
        return {};
      });
    };
  }
  auto built = radio::buildBackend(cc, env);
  if (!built) return std::unexpected(built.error());
  Logf("Radio connect: config {} transport {} model {} target {} poll {}ms", GoQuote(rc.name),
       GoQuote(rc.transportType), GoQuote(rc.model), GoQuote(radio::connectTarget(cc)), built->pollMs);
  return manager_.Connect(built->backend, built->pollMs);
}

void RadioComponent::AutoConnectRadio(const config::RadioConfig& rc) {
  // An empty transport type counts as serial, and a serial radio cannot be connected without a
  // model.
  if ((rc.transportType.empty() || rc.transportType == "serial") && rc.model.empty()) {
    Logf("Auto-connect: no model specified in config {}", GoQuote(rc.name));
    return;
  }
  (void)settings_.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
    // Made active before the attempt, so it stays the active one even when the connect fails.
    c.activeRadioConfig = rc.id;
    return {};
  });
  auto r = ConnectFromConfig(rc);
  if (!r) {
    Logf("Auto-connect failed for {}: {}", GoQuote(rc.name), r.error().message);
  } else {
    Logf("Auto-connected to {} ({})", rc.name, rc.model);
  }
}

void RadioComponent::StartAutoConnect(const config::Config& cfg, bool e2e) {
  auto pick = ChooseAutoConnectConfig(cfg, e2e);
  if (!pick) return;
  startTask("radio-autoconnect", [this, rc = std::move(*pick)] {
    try {
      AutoConnectRadio(rc);
    } catch (const std::exception& e) {
      Logf("Auto-connect failed for {}: {}", GoQuote(rc.name), e.what());
    }
  });
}

}  // namespace velt::app
