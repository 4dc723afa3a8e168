// The system services the application calls, each behind its own small
// interface (known folders, system facts, installer start, notifications).
#pragma once

#include "platform/installer_launcher.h"
#include "platform/known_folders.h"
#include "platform/notification_service.h"
#include "platform/system_info.h"
