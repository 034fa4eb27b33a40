#include "onboarding/permissions_controller.h"

#include "core/prefs.h"
#include "platform/notifier.h"
#include "platform/permissions.h"

namespace tolvin {

struct PermissionsController::State : std::enable_shared_from_this<State> {
  State(PermissionsSurface& s, PermissionsDeps d)
      : surface(s), deps(std::move(d)), askedScreen(deps.prefs.boolFor(kAskedScreenRecordingKey)) {}

  PermissionsSurface& surface;
  PermissionsDeps deps;
  bool built = false;
  std::optional<bool> notificationsAllowed;
  bool askedScreen;
  bool notificationsQueryPending = false;
  // A tick whose generation is not the current one belongs to a stopped timer.
  unsigned timerGeneration = 0;
  bool timerRunning = false;
  std::function<void()> onAllGranted = [] {};

  void refresh() {
    // The answer arrives later: the rows show what an earlier refresh learnt.
    const std::optional<bool> notifications = notificationsAllowed;
    askNotifications();
    const bool screen = deps.permissions.hasScreenAccess();
    const bool input = deps.permissions.hasInputAccess();
    surface.showRow(PermissionKind::screenRecording, rowLook(screen));
    surface.showRow(PermissionKind::accessibility, rowLook(input));
    surface.showRow(PermissionKind::notifications, rowLook(notifications));
    if (screen && input && notifications == true) {
      stopTimer();
      const auto callback = onAllGranted;  // it may replace itself
      callback();
    }
  }

  void askNotifications() {
    // A server that is slow to answer gets one question at a time, not one a second.
    if (notificationsQueryPending) return;
    notificationsQueryPending = true;
    deps.notifier.requestAuthorization([weak = weak_from_this()](bool granted) {
      if (auto self = weak.lock()) {
        self->notificationsQueryPending = false;
        self->notificationsAllowed = granted;
      }
    });
  }

  void startTimer() {
    stopTimer();
    timerRunning = true;
    scheduleTick(timerGeneration);
  }

  void stopTimer() {
    ++timerGeneration;
    timerRunning = false;
  }

  void scheduleTick(unsigned generation) {
    deps.after(kPermissionsRefreshInterval, [weak = weak_from_this(), generation] {
      const auto self = weak.lock();
      if (!self || self->timerGeneration != generation) return;
      self->refresh();
      if (self->timerGeneration == generation) self->scheduleTick(generation);
    });
  }

  void openSettingsOrExplain(PermissionKind kind) {
    if (!deps.openSettings || !deps.openSettings(kind)) {
      surface.explain(kind, missingExplanation(kind));
    }
  }

  // The desktop's own dialog: its answer shows at the next refresh, its refusal right away.
  void askDesktop(PermissionKind kind) {
    deps.desktop.ask([weak = weak_from_this(), kind](std::optional<std::string> failure) {
      const auto self = weak.lock();
      if (!self) return;
      if (failure) self->surface.explain(kind, *failure);
      self->refresh();
    });
  }

  void allowScreen() {
    if (deps.desktop.ask) {
      askDesktop(PermissionKind::screenRecording);
      return;
    }
    if (!askedScreen) {
      askedScreen = true;
      deps.prefs.setBool(kAskedScreenRecordingKey, true);
      // X11 has no prompt to show: the request is granted when the display opens.
      if (deps.permissions.hasScreenAccess()) return;
    }
    openSettingsOrExplain(PermissionKind::screenRecording);
  }

  void allowInput() {
    if (deps.desktop.ask) {
      askDesktop(PermissionKind::accessibility);
      return;
    }
    // The request that may prompt: here, a fresh look at the display and its XTEST extension.
    deps.permissions.hasInputAccess();
    openSettingsOrExplain(PermissionKind::accessibility);
  }

  void allowNotifications() {
    if (notificationsAllowed.has_value()) {
      openSettingsOrExplain(PermissionKind::notifications);
      return;
    }
    deps.notifier.requestAuthorization([weak = weak_from_this()](bool granted) {
      if (auto self = weak.lock()) {
        // Asking is looking for the server here, so its answer is the state itself.
        self->notificationsAllowed = granted;
        self->refresh();
      }
    });
  }
};

PermissionsController::PermissionsController(PermissionsSurface& surface, PermissionsDeps deps)
    : state_(std::make_shared<State>(surface, std::move(deps))) {}

PermissionsController::~PermissionsController() = default;

void PermissionsController::show() {
  State& s = *state_;
  if (!s.built) {
    s.surface.build();
    s.built = true;
  }
  s.refresh();
  s.surface.present();
  s.startTimer();
}

void PermissionsController::close() {
  if (!state_->built) return;
  state_->surface.close();
  windowClosed();
}

bool PermissionsController::isVisible() const {
  return state_->built && state_->surface.visible();
}

void PermissionsController::setOnAllGranted(std::function<void()> onAllGranted) {
  state_->onAllGranted = onAllGranted ? std::move(onAllGranted) : [] {};
}

void PermissionsController::allow(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      state_->allowScreen();
      break;
    case PermissionKind::accessibility:
      state_->allowInput();
      break;
    case PermissionKind::notifications:
      state_->allowNotifications();
      break;
  }
}

void PermissionsController::windowClosed() {
  state_->stopTimer();
}

bool PermissionsController::agentPermissionsOK(Permissions& permissions) {
  return permissions.hasScreenAccess() && permissions.hasInputAccess();
}

std::optional<bool> PermissionsController::notificationsAllowed() const {
  return state_->notificationsAllowed;
}

bool PermissionsController::refreshing() const {
  return state_->timerRunning;
}

}  // namespace tolvin
