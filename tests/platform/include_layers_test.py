#!/usr/bin/env python3
"""Checks that the includes inside src/platform run one way.

The platform's headers are listed below lowest first; a header includes only
platform headers listed before it. The backend seam stands alone: backend.h
includes only value types, and the backends (gtk/, headless/) see the platform
only through backend.h and the value types, besides their own folder.

Usage: include_layers_test.py <the src/platform folder>
"""
import pathlib
import re
import sys

# Lowest first, one tier per line group.
ORDER = [
    # values and errors
    "json.h", "geometry.h", "window_event.h", "icon_image.h", "application_error.h",
    "permission_catalog.h", "local_content_address.h", "command_key.h", "arg_reader.h",
    "page_api_scripts.h",
    # services
    "access_authority.h", "runtime.h", "notification_service.h", "notification_queue.h",
    "linux_notification_service.h", "system_info.h", "installer_launcher.h",
    # the context record, the handle to the running application, and what
    # reads them
    "app_context.h", "application_handle.h", "embedded_content.h", "known_folders.h",
    # the window and backend seam
    "backend.h", "window.h", "window_core.h", "loop_call.h",
    # commands, page events, plugins and hooks
    "command.h", "page_events.h", "event_registry.h", "plugin.h", "application_hooks.h",
    # the running application
    "app_state.h", "command_bridge.h", "window_builder.h", "application.h",
]
VALUES_END = ORDER.index("page_api_scripts.h")
# What a backend may include from the platform besides its own folder.
BACKEND_SEAM = set(ORDER[: VALUES_END + 1]) | {"backend.h"}
BACKENDS = ("gtk", "headless")

INCLUDE = re.compile(r'^\s*#\s*include\s+"platform/([^"]+)"', re.MULTILINE)


def main(root: pathlib.Path) -> int:
    rank = {name: i for i, name in enumerate(ORDER)}
    faults = []
    for header in sorted(root.glob("*.h")):
        if header.name not in rank:
            faults.append(f"{header.name} is not in ORDER of {__file__}: list it in the tier"
                          " of its role, after what it includes")
    for header in sorted(root.glob("*.h")):
        if header.name not in rank:
            continue
        for target in INCLUDE.findall(header.read_text()):
            if target in rank and rank[target] >= rank[header.name]:
                faults.append(f"{header.name} includes {target}, which is not below it")
            elif header.name == "backend.h" and target not in BACKEND_SEAM:
                faults.append(f"backend.h includes {target}, which is not a value type")
    for backend in BACKENDS:
        for source in sorted((root / backend).glob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(source.read_text()):
                if target.startswith(backend + "/") or target in BACKEND_SEAM:
                    continue
                faults.append(f"{backend}/{source.name} includes {target}, beyond the backend seam")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
