// Owners of what the C library hands out besides descriptors (those are
// FileDescriptor's): a stdio stream, a directory stream, malloc'ed memory.
// Each is released once, when its owner ends; a null handle owns nothing.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

struct CloseStdioFile {
    // The result is lost: a stream whose close must be checked is closed by
    // hand with fclose(owner.release()).
    void operator()(FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<FILE, CloseStdioFile>;

struct CloseDirectory {
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, CloseDirectory>;

struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using MallocedMemory = std::unique_ptr<T, FreeMemory>;
