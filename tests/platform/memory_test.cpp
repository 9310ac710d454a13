#include "platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_OWN_ALLOCATOR 1
#endif

namespace {

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

// A worker's load freed under a block it still holds stays in its arena until given back.
TEST(GiveBackFreePages, WhatAWorkerFreedLeavesTheProcess) {
#ifdef VELMOR_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
    constexpr std::size_t blocks = 4096, block = 8192;
    std::vector<char*> load(blocks);
    char* kept = nullptr;
    std::thread([&] {
        for (auto& p : load) {
            p = static_cast<char*>(std::malloc(block));
            std::memset(p, 1, block);
        }
        kept = static_cast<char*>(std::malloc(64));
        std::memset(kept, 1, 64);
        for (char* p : load) std::free(p);
    }).join();
    const long before = resident_kib();
    velmor::memory::give_back_free_pages();
    const long given_back = before - resident_kib();
    std::free(kept);
    EXPECT_GT(given_back, 16 * 1024) << "of the 32 MiB freed";
}
