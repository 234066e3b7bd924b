// Publishes one X11 top-level window the way a browser does (title, class, owning process), prints its
// id and keeps it until standard input closes. Tests copy this program under another name (the process
// name is part of what is tested).
//
//   window_helper TITLE WM_INSTANCE WM_CLASS [--client-list]
//
// --client-list also lists the window in the root window's _NET_CLIENT_LIST, as a window manager does,
// and removes the list again at exit.

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const bool clientList = argc > 4 && std::strcmp(argv[4], "--client-list") == 0;
    int screenNumber = 0;
    xcb_connection_t* xcb = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(xcb))
        return 3;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;
    xcb_ewmh_connection_t ewmh;
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(xcb, &ewmh), nullptr))
        return 4;

    const xcb_window_t window = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 320, 200, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::string title = argv[1];
    xcb_ewmh_set_wm_name(&ewmh, window, uint32_t(title.size()), title.data());
    std::string wmClass = std::string(argv[2]) + '\0' + argv[3] + '\0';
    xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
        uint32_t(wmClass.size()), wmClass.data());
    xcb_ewmh_set_wm_pid(&ewmh, window, uint32_t(getpid()));
    xcb_map_window(xcb, window);
    if (clientList)
        xcb_ewmh_set_client_list(&ewmh, 0, 1, const_cast<xcb_window_t*>(&window));
    // A round trip: everything above has reached the server before the test looks.
    std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    std::printf("%u\n", window);
    std::fflush(stdout);

    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) { }
    if (clientList)
        xcb_delete_property(xcb, screen->root, ewmh._NET_CLIENT_LIST);
    xcb_destroy_window(xcb, window);
    std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    xcb_ewmh_connection_wipe(&ewmh);
    xcb_disconnect(xcb);
    return 0;
}
