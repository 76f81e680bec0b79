#pragma once

#include "platform/datanorm/Sqlite.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace zam::sqlite {

// Copies what a store's connection commits from the write-ahead log into the
// database file on a thread and a connection of its own, so that the store
// goes on writing meanwhile: a passive checkpoint after each commit it is told
// of. It writes only what was committed, the way the store's own checkpoint
// would, and syncs the log before and the file after. A checkpoint that fails
// leaves the log as it was; the store's final checkpoint or sync still makes
// every commit durable.
class Checkpointer {
public:
    Checkpointer(const std::filesystem::path& file, const std::string& label);
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // After a commit: a checkpoint of the log as it is now.
    void committed();
    // Returns once the checkpoints asked for so far have run.
    void wait();

private:
    void run();

    Connection m_db; // the thread's alone once it runs
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_asked = 0;
    std::uint64_t m_done = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zam::sqlite
