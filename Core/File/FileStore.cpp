// The installed file store.
#include "Core/File/FileStore.h"

namespace {
FileStore *gpStore = nullptr;
}

FileStore::~FileStore() {
    // A store destroyed after another was installed leaves that newer one in place.
    if (gpStore == this)
        gpStore = nullptr;
}

FileStore *FileStore::GetInstance() { return gpStore; }

void FileStore::SetInstance(FileStore *store) { gpStore = store; }
