#pragma once

#include <functional>
#include <memory>

namespace cv::headless {

// Ends the console program cleanly when it is told to end (SIGTERM, SIGINT, SIGHUP): an
// MCP client that gives up on the server, a Ctrl+C at the terminal, a closed terminal.
// The signal handler only notes the signal; a thread of the watch hands it to the main
// thread, whose stop handler cancels the running work and unwinds, so the services
// session removes its run folder as at any other end. Should the process still live
// kDeadlineMs after the signal (work that does not look at its cancel), the watch's
// thread removes the side files of the writers still running, the run folder and the folders
// the run made, after the session's own end of them should it be under way, and ends the
// process: blocks of gigabytes must not stay on the disk until some later start sweeps them,
// and a side file beside a target no later start would find once the run folder's records
// are gone.
//
// One object per process, made on the main thread; it takes the three signals while it
// lives (but for one ignored when the program started, which stays ignored) and gives back
// what they did before when it ends.
class TerminationWatch
{
public:
    static constexpr int kDeadlineMs = 800;

    TerminationWatch();
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch &) = delete;
    TerminationWatch &operator=(const TerminationWatch &) = delete;

    // Runs on the main thread when the first signal comes.
    void setStopHandler(std::function<void()> stop);
    // The signal that came, 0 while none has.
    int signalNumber() const;
    // The command has ended with this exit code. A command that got to its end with 0
    // wrote everything it was to write, whatever signal came meanwhile: its end keeps that
    // 0, should the deadline come while it tidies up, as does the program's exit code.
    void setCommandEnded(int code);
    // The program's exit code for the command's: 128 + the signal's number when a signal
    // came and the command did not get to its end with 0.
    int exitCode(int commandCode) const;

    // A one-shot command runs: a signal that ends it is said, by sayEnd or by the deadline.
    void speakAtEnd();
    // Whether the caller is the first to say the sentence of a cancelled command; it is said
    // once, by the command's own message or by the end's words.
    bool claimCancelSentence();
    // The words of a command a signal ended, said once on standard error however many ask:
    // the sentence of a cancelled command unless it was said, then a line for each file the
    // command had put in place, which a script would otherwise take for the old one.
    void sayEnd();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::headless
