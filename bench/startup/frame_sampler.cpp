// The screen side of the open benchmark: samples a rectangle of an X window about every 16 ms
// until its standard input closes, and prints each change from the sample before as
// "changed PIXELS at MICROSECONDS", the time on the monotonic clock once the sample was read.
//
//     velmor_bench_frame_sampler WINDOW X Y WIDTH HEIGHT
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The rectangle's pixels, or false when the window cannot be read (closed, off the screen, or
// not of 32-bit pixels as Xvfb's 24-bit screens are).
bool sample(Display* display, Window window, const int (&box)[4], std::vector<std::uint32_t>& pixels) {
    XImage* image = XGetImage(display, window, box[0], box[1], static_cast<unsigned>(box[2]),
                              static_cast<unsigned>(box[3]), AllPlanes, ZPixmap);
    if (!image) return false;
    const bool read = image->bits_per_pixel == 32;
    if (read) {
        const auto width = static_cast<std::size_t>(box[2]);
        pixels.resize(width * static_cast<std::size_t>(box[3]));
        for (int y = 0; y < box[3]; ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * width], image->data + y * image->bytes_per_line,
                        width * sizeof(std::uint32_t));
    }
    XDestroyImage(image);
    return read;
}

bool input_closed() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 16) <= 0) return false;
    char buffer[64];
    return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: velmor_bench_frame_sampler WINDOW X Y WIDTH HEIGHT\n", stderr);
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    int box[4] = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes;
    if (display && XGetWindowAttributes(display, window, &attributes)) {
        // A rectangle past the window's edge would end the program with an X error.
        box[2] = std::min(box[2], attributes.width - box[0]);
        box[3] = std::min(box[3], attributes.height - box[1]);
    }
    if (!display || box[2] <= 0 || box[3] <= 0) {
        std::fputs("no display, or an empty rectangle\n", stderr);
        return 1;
    }
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> now;
    if (!sample(display, window, box, before)) return 1;
    std::puts("sampling");
    std::fflush(stdout);
    while (!input_closed()) {
        if (!sample(display, window, box, now)) break;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != before[i];
        if (changed) {
            std::printf("changed %zu at %lld\n", changed, static_cast<long long>(g_get_monotonic_time()));
            std::fflush(stdout);
        }
        before.swap(now);
    }
    XCloseDisplay(display);
    return 0;
}
