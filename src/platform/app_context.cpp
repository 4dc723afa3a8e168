#include "platform/app_context.h"
