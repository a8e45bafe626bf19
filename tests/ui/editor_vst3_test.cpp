// The editor inside the real VST3 binary, opened by a minimal host under Xvfb
// the way a Linux DAW opens it (host application with messages, plug-in
// frame with a run loop, X11 parent window). A take in a folder with accents
// is chosen in the editor's import dialog (driven with xdotool); the path
// must reach the plug-in byte for byte and come back in the saved project.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plugin/state_keys.h"
#include "tests/support/desktop_session.h"
#include "tests/support/dpf_state_chunk.h"
#include "tests/support/vst3_test_host.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using orv::test::noInterface;
using orv::test::onPath;
using orv::test::staticRef;

// The accented letters are written as raw UTF-8 bytes, c3 ba here and c3 b3 in the take's name, so
// the expected path doesn't depend on how the compiler reads the source. A hex escape runs on
// while hex digits follow. These two end correctly because "s" and "n" aren't hex digits; a letter
// from a to f there would need the literal split.
const std::string kFolder = "M\xc3\xbasica";
const std::string kTakeName = "Versi\xc3\xb3n final.wav";

// ---------------------------------------------------------------------------
// Messages and attribute lists, which DPF's editor and controller exchange.

struct AttributeList {
    struct Vtable {
        v3_funknown unknown;
        v3_attribute_list list;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;
    // Each type has its own map, so one id can hold an integer and a string at once, and a getter
    // finds just what the setter of its own type stored.
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::vector<int16_t>> strings;
    std::map<std::string, std::string> binaries;

    static AttributeList* self(void* p) { return static_cast<AttributeList*>(p); }
    static v3_result V3_API setInt(void* p, const char* id, int64_t v)
    {
        self(p)->ints[id] = v;
        return V3_OK;
    }
    // An unknown id returns V3_INVALID_ARG and leaves *v untouched; the other getters treat an
    // unknown id the same way.
    static v3_result V3_API getInt(void* p, const char* id, int64_t* v)
    {
        auto it = self(p)->ints.find(id);
        if (it == self(p)->ints.end())
            return V3_INVALID_ARG;
        *v = it->second;
        return V3_OK;
    }
    static v3_result V3_API setFloat(void* p, const char* id, double v)
    {
        self(p)->floats[id] = v;
        return V3_OK;
    }
    static v3_result V3_API getFloat(void* p, const char* id, double* v)
    {
        auto it = self(p)->floats.find(id);
        if (it == self(p)->floats.end())
            return V3_INVALID_ARG;
        *v = it->second;
        return V3_OK;
    }
    // Copies UTF-16 units up to the terminator, so s must be non-null and zero-terminated. Setting
    // an id again replaces the old text.
    static v3_result V3_API setString(void* p, const char* id, const int16_t* s)
    {
        std::vector<int16_t>& out = self(p)->strings[id];
        out.clear();
        while (*s != 0)
            out.push_back(*s++);
        // The terminator is stored too, so size() in getString already counts it.
        out.push_back(0);
        return V3_OK;
    }
    // The size is in bytes, not units. A text too long for the buffer is cut and still terminated:
    // "ab" is stored as 3 units, and a 4-byte buffer takes 2 of them, the second of which is then
    // overwritten with zero, leaving "a".
    static v3_result V3_API getString(void* p, const char* id, int16_t* s, uint32_t bytes)
    {
        auto it = self(p)->strings.find(id);
        // A buffer under two bytes can't hold even the terminator, and would make units zero and
        // units - 1 wrap around below.
        if (it == self(p)->strings.end() || bytes < sizeof(int16_t))
            return V3_INVALID_ARG;
        const size_t units = std::min<size_t>(it->second.size(), bytes / sizeof(int16_t));
        std::memcpy(s, it->second.data(), units * sizeof(int16_t));
        s[units - 1] = 0;
        return V3_OK;
    }
    static v3_result V3_API setBinary(void* p, const char* id, const void* data, uint32_t size)
    {
        // Copied by length rather than as a C string, so zero bytes inside the data survive.
        self(p)->binaries[id].assign(static_cast<const char*>(data), size);
        return V3_OK;
    }
    // Hands out a pointer into the stored string instead of a copy. It stays valid until the same
    // id is set again or the list is destroyed.
    static v3_result V3_API getBinary(void* p, const char* id, const void** data, uint32_t* size)
    {
        auto it = self(p)->binaries.find(id);
        if (it == self(p)->binaries.end())
            return V3_INVALID_ARG;
        *data = it->second.data();
        *size = static_cast<uint32_t>(it->second.size());
        return V3_OK;
    }
};
// The entries are positional, so they must follow the order in which the interface declares its
// functions.
const AttributeList::Vtable AttributeList::kVtable = {
    {noInterface, staticRef, staticRef},
    {AttributeList::setInt, AttributeList::getInt, AttributeList::setFloat, AttributeList::getFloat,
     AttributeList::setString, AttributeList::getString, AttributeList::setBinary, AttributeList::getBinary}};

// A heap object that lives by its reference count, unlike the other host objects here, which are
// owned by the test or embedded in something it owns.
struct Message {
    struct Vtable {
        v3_funknown unknown;
        v3_message message;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;
    // Starts at 1, the reference that belongs to whoever called createInstance.
    int refs = 1;
    std::string id;
    AttributeList attributes;

    static Message* self(void* p) { return static_cast<Message*>(p); }
    static uint32_t V3_API ref(void* p) { return static_cast<uint32_t>(++self(p)->refs); }
    static uint32_t V3_API unref(void* p)
    {
        // The count is copied out first because self(p) is gone after the delete, yet the return
        // value still needs it.
        const int left = --self(p)->refs;
        if (left == 0)
            delete self(p);
        return static_cast<uint32_t>(left);
    }
    static const char* V3_API getId(void* p) { return self(p)->id.c_str(); }
    static void V3_API setId(void* p, const char* id) { self(p)->id = id != nullptr ? id : ""; }
    // The list is a member of the message and no reference is added, so the pointer is valid only
    // while the message lives.
    static v3_attribute_list** V3_API getAttributes(void* p)
    {
        return reinterpret_cast<v3_attribute_list**>(&self(p)->attributes);
    }
};
const Message::Vtable Message::kVtable = {{noInterface, Message::ref, Message::unref},
                                          {Message::getId, Message::setId, Message::getAttributes}};

struct HostApplication {
    struct Vtable {
        v3_funknown unknown;
        v3_host_application host;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;

    static v3_result V3_API query(void* p, const v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid)) {
            *obj = p;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static v3_result V3_API getName(void*, v3_str_128 name)
    {
        const char* text = "ORV test host";
        size_t i = 0;
        for (; text[i] != '\0'; ++i)
            name[i] = text[i];
        name[i] = 0;
        return V3_OK;
    }
    // The class id is ignored and the interface id decides. Messages are the one thing this host
    // can create; for other requests *obj becomes null and the call reports V3_NOT_IMPLEMENTED.
    static v3_result V3_API createInstance(void*, v3_tuid, v3_tuid iid, void** obj)
    {
        if (v3_tuid_match(iid, v3_message_iid)) {
            *obj = new Message();
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NOT_IMPLEMENTED;
    }
};
const HostApplication::Vtable HostApplication::kVtable = {
    {HostApplication::query, staticRef, staticRef}, {HostApplication::getName, HostApplication::createInstance}};

// ---------------------------------------------------------------------------
// The Linux run loop DPF's editor plugs its timer and X11 socket into.

struct RunLoop {
    struct Vtable {
        v3_funknown unknown;
        v3_run_loop loop;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;
    std::vector<std::pair<v3_event_handler**, int>> handlers;
    std::vector<v3_timer_handler**> timers;

    static RunLoop* self(void* p) { return static_cast<RunLoop*>(p); }
    static v3_result V3_API registerHandler(void* p, v3_event_handler** handler, int fd)
    {
        self(p)->handlers.emplace_back(handler, fd);
        return V3_OK;
    }
    // Removes the first match and leaves the loop at once, since erase invalidates the iterator.
    // An unknown handler is still answered with V3_OK.
    static v3_result V3_API unregisterHandler(void* p, v3_event_handler** handler)
    {
        auto& h = self(p)->handlers;
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it->first == handler) {
                h.erase(it);
                break;
            }
        return V3_OK;
    }
    // The requested interval is ignored: turn() fires each registered timer once per turn, so the
    // pace comes from pump(). The reference taken here is given back in unregisterTimer.
    static v3_result V3_API registerTimer(void* p, v3_timer_handler** handler, uint64_t)
    {
        v3_cpp_obj_ref(handler);
        self(p)->timers.push_back(handler);
        return V3_OK;
    }
    static v3_result V3_API unregisterTimer(void* p, v3_timer_handler** handler)
    {
        auto& t = self(p)->timers;
        for (auto it = t.begin(); it != t.end(); ++it)
            if (*it == handler) {
                t.erase(it);
                v3_cpp_obj_unref(handler);
                break;
            }
        return V3_OK;
    }

    // One turn of the host's loop: sockets first, then the timers.
    void turn()
    {
        // Both loops walk copies, because a callback may register or unregister entries and that
        // would invalidate iterators into the live vectors. The timers are copied after the socket
        // handlers have run, so a timer registered by one of those already fires in this turn.
        // Descriptors aren't polled first: handlers are called whether or not data is waiting.
        const auto h = handlers;
        for (const auto& entry : h)
            v3_cpp_obj(entry.first)->on_fd_is_set(entry.first, entry.second);
        const auto t = timers;
        for (v3_timer_handler** timer : t)
            v3_cpp_obj(timer)->on_timer(timer);
    }
};
const RunLoop::Vtable RunLoop::kVtable = {{noInterface, staticRef, staticRef},
                                          {RunLoop::registerHandler, RunLoop::unregisterHandler,
                                           RunLoop::registerTimer, RunLoop::unregisterTimer}};

struct Frame {
    struct Vtable {
        v3_funknown unknown;
        v3_plugin_frame frame;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;
    // Must be set before the frame is passed to the view, because query hands this pointer out as
    // it is.
    RunLoop* runLoop = nullptr;

    // The run loop is a separate object reached through the frame: asking for v3_run_loop_iid
    // returns runLoop, not the frame itself.
    static v3_result V3_API query(void* p, const v3_tuid iid, void** obj)
    {
        Frame* f = static_cast<Frame*>(p);
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
            *obj = p;
            return V3_OK;
        }
        if (v3_tuid_match(iid, v3_run_loop_iid)) {
            *obj = f->runLoop;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    // Accepts the request without resizing the parent window.
    static v3_result V3_API resize(void*, v3_plugin_view**, v3_view_rect*) { return V3_OK; }
};
const Frame::Vtable Frame::kVtable = {{Frame::query, staticRef, staticRef}, {Frame::resize}};

// The value of a state key in a saved chunk, "<missing>" when absent.
std::string savedValue(const std::string& chunk, const std::string& key)
{
    return orv::test::stateValue(chunk, key).value_or("<missing>");
}

// 0.5 s of a quiet 220 Hz tone, 16-bit mono, so the file is a real WAV.
void writeTake(const std::string& path)
{
    const uint32_t rate = 44100;
    // Half a second is 22050 samples. The peak of 3000 is about 9% of the 16-bit range, so the
    // cast can't overflow.
    std::vector<int16_t> samples(rate / 2);
    for (uint32_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(3000.0 * std::sin(2.0 * M_PI * 220.0 * i / rate));
    orv::test::writeMono16Wav(path, rate, samples);
}

class EditorInVst3 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing tool skips the test instead of failing it. TearDown still runs after a skip,
        // which is why it checks for empty strings.
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";

        // A writable array, not a string literal, because mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/orv-vst3-editor-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        const std::string folder = work + "/" + kFolder;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        takePath = folder + "/" + kTakeName;
        writeTake(takePath);

        display = xvfb.start(work + "/xvfb.log");
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        // Set before the plug-in is loaded, and inherited by the xdotool child processes, so they
        // reach the private server rather than the user's desktop.
        setenv("DISPLAY", display.c_str(), 1);

        // The dialog opens in the working directory: the take's folder.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDirectory = cwd;
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }

    void TearDown() override
    {
        if (!previousDirectory.empty() && chdir(previousDirectory.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previousDirectory;
        xvfb.stop();
        // After a failure the folder and the server log are kept for inspection. Otherwise the
        // files go before their folders, as rmdir removes only empty directories.
        if (!work.empty() && !HasFailure()) {
            std::remove(takePath.c_str());
            rmdir((work + "/" + kFolder).c_str());
            std::remove((work + "/xvfb.log").c_str());
            rmdir(work.c_str());
        }
    }

    // Runs xdotool while the host loop keeps turning; returns its output.
    std::string xdotool(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            return "";
        const pid_t pid = fork();
        // In the child, standard output becomes the pipe. If execvp fails, _exit ends the child
        // without running the exit handlers it inherited from the test process.
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            args.insert(args.begin(), "xdotool");
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Without closing the parent's own write end, the pipe would never report end of file.
        close(out[1]);
        // The editor gets its callbacks from this same thread, so a blocking read would freeze it
        // just while xdotool is acting on it.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break;
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            pump(10);
        }
        // The child may have written between the last read and its exit, so what is left in the
        // pipe is collected here.
        char buffer[256];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        return text;
    }

    // Turns the host loop for about ms milliseconds.
    void pump(int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        do {
            runLoop.turn();
            while (xDisplay != nullptr && XPending(xDisplay) > 0) {
                XEvent event;
                XNextEvent(xDisplay, &event);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < until);
    }

    // Returns the id of a visible window, or an empty string on timeout. With several matches the
    // last line wins: "123\n456\n" is trimmed and gives "456". With one match find_last_of returns
    // npos, and npos + 1 is 0, so the whole text is returned.
    std::string findWindow(const std::string& name, int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            std::string ids = xdotool({"search", "--onlyvisible", "--name", name});
            while (!ids.empty() && (ids.back() == '\n' || ids.back() == ' '))
                ids.pop_back();
            if (!ids.empty())
                return ids.substr(ids.find_last_of('\n') + 1);
            pump(200);
        }
        return "";
    }

    std::string work, takePath, display, previousDirectory;
    orv::test::XvfbServer xvfb;
    Display* xDisplay = nullptr;
    // Held by the fixture so that it outlives the view, which registers its handlers and timers
    // here.
    RunLoop runLoop;
};

TEST_F(EditorInVst3, AccentedPathFromTheImportDialogReachesThePlugInByteForByte)
{
    // Declared outside the inner block so that it outlives the plug-in instance, which holds a
    // pointer to it.
    HostApplication host;
    Window parent = 0;
    {
        orv::test::Vst3Instance plugin(reinterpret_cast<v3_funknown**>(&host));
        ASSERT_TRUE(plugin.created) << plugin.error;
        ASSERT_TRUE(plugin.initialised);
        ASSERT_NE(plugin.controller, nullptr);
        v3_edit_controller** controller = plugin.controller;

        v3_plugin_view** view = v3_cpp_obj(controller)->create_view(controller, "editor");
        ASSERT_NE(view, nullptr);
        Frame frame;
        frame.runLoop = &runLoop;
        ASSERT_EQ(v3_cpp_obj(view)->set_frame(view, reinterpret_cast<v3_plugin_frame**>(&frame)), V3_OK);
        v3_view_rect rect{};
        ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        EXPECT_EQ(width, 920);
        EXPECT_EQ(height, 653);

        xDisplay = XOpenDisplay(display.c_str());
        ASSERT_NE(xDisplay, nullptr);
        parent = XCreateSimpleWindow(xDisplay, DefaultRootWindow(xDisplay), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, 0, 0);
        XStoreName(xDisplay, parent, "ORV VST3 host");
        XMapWindow(xDisplay, parent);
        // The editor may use its own X connection, so the requests creating the parent must leave
        // Xlib's buffer before the window id is handed over.
        XFlush(xDisplay);
        ASSERT_EQ(v3_cpp_obj(view)->attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11),
                  V3_OK);
        pump(1500);

        const std::string parentId = std::to_string(parent);
        // The position is given as a share of a 1000 by 710 layout and scaled to the real view: at
        // 920 by 653 it becomes x = 92 and y = 99.
        xdotool({"mousemove", "--window", parentId, std::to_string(100 * width / 1000),
                 std::to_string(108 * height / 710)});
        xdotool({"click", "1"});  // IMPORTAR WAV
        const std::string dialog = findWindow("Importar voz aislada WAV", 15);
        ASSERT_FALSE(dialog.empty()) << "the import dialog did not open";
        pump(500);
        // The take is the only file in the dialog's starting folder, so one step down is enough to
        // select it before Return confirms.
        xdotool({"key", "--window", dialog, "Down"});
        xdotool({"key", "--window", dialog, "Return"});

        // The import finishes at no fixed moment, so the state is polled about every 100 ms. The
        // last chunk is kept, so after a timeout the checks below show what was really saved.
        std::string saved;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            pump(100);
            saved = plugin.getState();
            if (savedValue(saved, orv::kStateKeySource) != "")
                break;
        }
        // std::string compares bytes, so a path that looks the same but was normalised
        // differently, such as "o" plus a combining accent instead of c3 b3, would fail.
        EXPECT_EQ(savedValue(saved, orv::kStateKeySource), takePath);
        EXPECT_EQ(savedValue(saved, orv::kStateKeyInfo), "1 0 0 0 1 0 0 0 0 Voz importada. Pulsa ANALIZAR Y CORREGIR.");

        // The view is detached and released while the parent window, the frame and the run loop
        // still exist. The end of this block then destroys the plug-in, and only afterwards is the
        // window destroyed.
        EXPECT_EQ(v3_cpp_obj(view)->removed(view), V3_OK);
        v3_cpp_obj_unref(view);
    }
    XDestroyWindow(xDisplay, parent);
    XCloseDisplay(xDisplay);
    xDisplay = nullptr;
}

}  // namespace
