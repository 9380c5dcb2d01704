// A mouse for a headless wlroots compositor, which has no input device of its own: a Wayland
// client that creates a virtual pointer (wlr-virtual-pointer-unstable-v1) and moves and clicks it
// as told, one command per line read from the file (a FIFO) named on its command line:
//   move X Y         the pointer to X,Y in the output's pixels
//   click left|right a press, held for a moment, and a release
// It keeps the pointer for as long as it runs, so menus opened by a click stay open. Each command
// is answered once the compositor has processed it, by appending a line to the file named second.

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The two interfaces of the protocol, as its XML describes them; only requests are used.
extern const wl_interface kVirtualPointerInterface;
const wl_interface* kCreateTypes[] = {&wl_seat_interface, &kVirtualPointerInterface};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", nullptr},
};
const wl_interface kManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", nullptr},        {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", nullptr},
};
const wl_interface kVirtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                               kPointerRequests,          0, nullptr};

enum Request : uint32_t { motionAbsolute = 1, button = 2, frame = 4 };
constexpr uint32_t kLeftButton = 0x110;   // BTN_LEFT
constexpr uint32_t kRightButton = 0x111;  // BTN_RIGHT
constexpr uint32_t kExtentX = 1024;
constexpr uint32_t kExtentY = 640;

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && globals->seat == nullptr) {
        globals->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, kManagerInterface.name) == 0) {
        globals->manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

// Event times in milliseconds, as real devices send them: toolkits compare them (GTK ignores a
// release that comes too soon after the click that opened a menu).
uint32_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COMMAND-FIFO DONE-FILE\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (globals.seat == nullptr || globals.manager == nullptr) {
        std::fprintf(stderr, "the compositor offers no virtual pointer\n");
        return 1;
    }
    wl_proxy* pointer = wl_proxy_marshal_constructor(globals.manager, 0, &kVirtualPointerInterface,
                                                     globals.seat, nullptr);
    wl_display_roundtrip(display);

    uint32_t x = 0;
    uint32_t y = 0;
    std::ifstream commands(argv[1]);
    std::ofstream done(argv[2], std::ios::app);
    for (std::string line; std::getline(commands, line);) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "move") {
            words >> x >> y;
            wl_proxy_marshal(pointer, motionAbsolute, now(), x, y, kExtentX, kExtentY);
            wl_proxy_marshal(pointer, frame);
        } else if (verb == "click") {
            std::string which;
            words >> which;
            const uint32_t code = which == "right" ? kRightButton : kLeftButton;
            wl_proxy_marshal(pointer, button, now(), code, 1u);
            wl_proxy_marshal(pointer, frame);
            wl_display_roundtrip(display);
            // Held and nudged like a finger's press: GTK's menus take a press and release in
            // the same instant, without a move, for a click outside them.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            wl_proxy_marshal(pointer, motionAbsolute, now(), x + 1, y, kExtentX, kExtentY);
            wl_proxy_marshal(pointer, frame);
            wl_display_roundtrip(display);
            wl_proxy_marshal(pointer, button, now(), code, 0u);
            wl_proxy_marshal(pointer, frame);
        }
        wl_display_roundtrip(display);
        done << line << std::endl;
    }
    wl_display_disconnect(display);
    return 0;
}
