// Process-wide named locks for code that works on repositories or on SQLite
// databases. Neither carries a shared object: what all holders of one name
// share is the registry entry's lock.
//
//   SQLiteSingleton sqlite;
//   if (sqlite.initialize(nullptr)) {
//     sqlite.lock();
//     ... work on the database files ...
//     sqlite.unlock();
//     sqlite.terminate();
//   }
//
// "REPOSITORYCACHE" and "SQLITECACHE" are independent: holding one never
// waits for the other. The entry of each name exists while a handle is
// attached; its object is always null.

#ifndef ZNB_SINGS_LOCK_SINGLETONS_H_
#define ZNB_SINGS_LOCK_SINGLETONS_H_

#include "znb/singleton.h"
#include "znb/sings/export.h"

class ZNB_SINGS_API RepositorySingleton : public ZnbAutoSingleton {
 public:
  RepositorySingleton() = default;
  // Copies take over the attachment as it is, without a reference of their own.
  RepositorySingleton(const RepositorySingleton& other) = default;
  RepositorySingleton(RepositorySingleton&& other) = default;
  RepositorySingleton& operator=(const RepositorySingleton& other) = default;
  RepositorySingleton& operator=(RepositorySingleton&& other) = default;

  const char* getId() override;      // "REPOSITORYCACHE"
  void* createObject() override;     // null: the entry is only a lock
  void deleteObject(void* object) override;
};

class ZNB_SINGS_API SQLiteSingleton : public ZnbAutoSingleton {
 public:
  SQLiteSingleton() = default;
  SQLiteSingleton(const SQLiteSingleton& other) = default;
  SQLiteSingleton(SQLiteSingleton&& other) = default;
  SQLiteSingleton& operator=(const SQLiteSingleton& other) = default;
  SQLiteSingleton& operator=(SQLiteSingleton&& other) = default;

  const char* getId() override;      // "SQLITECACHE"
  void* createObject() override;     // null: the entry is only a lock
  void deleteObject(void* object) override;
};

#endif  // ZNB_SINGS_LOCK_SINGLETONS_H_
