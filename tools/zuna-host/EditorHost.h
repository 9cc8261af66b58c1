#pragma once
// zuna-host's editor command: the plug-in's editor (of a VST 3 module or a VST 2 library) in
// a window of our own on an X11 display, hosted as a Linux host does. Of a VST 2 library: the
// window handed to effEditOpen, effEditIdle from the host's GUI loop, controllers as MIDI
// events, host parameter changes through setParameter. Of a VST 3 module: the host makes a
// top-level X window of the size the view asks for, hands it to the view
// ("X11EmbedWindowID"), answers the view's resize requests through its frame and fires the
// run loop's timers on its UI thread in real time. Either way the processor runs on an audio
// thread of its own. A scripted user (its own display
// connection, input through the XTest extension) clicks, drags and types, and screenshots
// are read back from the window as PNG files.

#include <cstdint>
#include <string>
#include <vector>

namespace zunahost {

struct EditorStep {
    enum class Kind {
        Move,
        Click,
        RightClick,
        Hold,
        Drag,
        Key,
        Type,
        Wait,
        ControlChange,
        Parameter,
        Shot,
        Watch,
        Settle
    };
    Kind kind = Kind::Wait;
    int x = 0;
    int y = 0;
    int x2 = 0;
    int y2 = 0;
    int milliseconds = 0;
    int width = 0; // --watch: the region's size from x, y
    int height = 0;
    std::string text; // key name, typed text or screenshot file
    uint32_t id = 0;  // parameter id or controller number
    double value = 0.0;
};

struct EditorOptions {
    std::string page;              // the page action to open the editor on
    std::string screenshot;        // the final screenshot
    std::vector<EditorStep> steps; // what the user does, in order
    std::string audio;             // the output rendered while the editor was open
    bool printEdits = false;       // the begin, perform and end edits the host heard
    std::vector<uint32_t> printParameters;
    int settleMilliseconds = 800; // after the view was attached, before the first step
    int reopen = 0;               // close and open the view this often first
    double rate = 44100.0;
    int block = 256;
};

// The options after "editor <plugin>"; false with error set on bad usage.
bool parseEditorOptions(int argc, char** argv, int first, EditorOptions& options, std::string& error);

// Runs the editor session. Without an X display it opens on a private Xvfb when that is
// installed. Exit status 0 on success, 1 when a step fails.
int runEditor(const std::string& plugin, const EditorOptions& options);

} // namespace zunahost
