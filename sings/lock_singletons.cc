// Named locks with no shared object behind them.

#include "znb/sings/lock_singletons.h"

const char* RepositorySingleton::getId() { return "REPOSITORYCACHE"; }
void* RepositorySingleton::createObject() { return nullptr; }
void RepositorySingleton::deleteObject(void* /*object*/) {}

const char* SQLiteSingleton::getId() { return "SQLITECACHE"; }
void* SQLiteSingleton::createObject() { return nullptr; }
void SQLiteSingleton::deleteObject(void* /*object*/) {}
