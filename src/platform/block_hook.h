#pragma once
// What a front end is told before a view takes a block that may mean long
// work: any block of a file past a command's first, and every block of a file
// that is not a regular one (a FIFO, a device, which may never end). It may
// hand out what it holds, see whether its reader is still there, or look for
// a cancellation. A file view knows nothing of which front end called it.
namespace textpeek {

class block_hook {
public:
    // False stops the view: the file is taken to end where it stands.
    virtual bool before_long_work() = 0;

    // While a view waits for a slow file to give more, these descriptors end
    // the wait too (-1: none): the output when its reader goes away, the
    // input when it has something to read. before_long_work() is then asked
    // again.
    virtual int output_to_watch() const { return -1; }
    virtual int input_to_watch() const { return -1; }

protected:
    block_hook() = default;
    ~block_hook() = default;
    block_hook(const block_hook&) = default;
    block_hook& operator=(const block_hook&) = default;
};

}  // namespace textpeek
