// Database connections opened through the database access library
// ("zndac114", loaded with znbGetModuleFunction), with the full connect
// string that last worked remembered per data source name and kind, so that
// a later connect for the same name needs neither makeConnectString nor
// prepareConnectString (no questions to the user, no credential lookups).
//
//   ConnCacheSingleton cache;
//   if (cache.initialize(nullptr)) {
//     DacConnection* c = cache.connect(ZnbString("sales", true), 2);
//     if (c == nullptr) report(cache.getErrorMessage());
//     ...
//     c->release();
//     cache.terminate();
//   }
//
// Kinds: 1 "odbc", 2 "tkts"; other kinds connect without the cache. The
// cache belongs to the process-wide subject: when the subject's name differs
// from the one seen at the last lookup, both maps are emptied. Log lines go
// to "ZN.Base.ConnCache"; connect strings appear in them only in the
// library's display form, without passwords. DacConnection is declared in
// the database access library's header (zndac.h).
//
// Thread safety: any thread may use the cache; the shared object's lock
// guards the maps, the last subject and the error text, and is not held
// while a connection is being opened.

#ifndef ZNB_SINGS_CONN_CACHE_H_
#define ZNB_SINGS_CONN_CACHE_H_

#include "znb/singleton.h"
#include "znb/sings/export.h"
#include "znb/string.h"

class DacConnection;

class ZNB_SINGS_API ConnCacheSingleton : public ZnbAutoSingleton {
 public:
  ConnCacheSingleton() = default;
  ConnCacheSingleton(const ConnCacheSingleton& other) = default;
  ConnCacheSingleton(ConnCacheSingleton&& other) = default;
  ConnCacheSingleton& operator=(const ConnCacheSingleton& other) = default;
  ConnCacheSingleton& operator=(ConnCacheSingleton&& other) = default;

  // "DACCONNCACHE".
  const char* getId() override;
  void* createObject() override;
  void deleteObject(void* object) override;

  // `connectString` names a data source; the second form may show a dialog
  // owned by `window`. A new connection of the caller's, or null with
  // getErrorMessage set.
  DacConnection* connect(const ZnbString& connectString, int kind);
  DacConnection* connect(const ZnbString& connectString, int kind, void* window);
  // `connectString` is a full connect string; it is cached under its "dsn"
  // attribute, and not at all when it has none.
  DacConnection* connectFullDSN(const ZnbString& connectString, int kind);
  DacConnection* connectFullDSN(const ZnbString& connectString, int kind, void* window);

  // A copy of the text of the last connection failure (null after a success).
  ZnbString getErrorMessage();
  // The cached full connect string of `dsn` and `kind`, or the null string.
  ZnbString getCached(const ZnbString& dsn, int kind);
  // Adds an entry; an entry that exists already stays as it is.
  void updateCache(const ZnbString& dsn, int kind, const ZnbString& connectString);
  void clearCache();
  void clearCache(const ZnbString& dsn, int kind);
  // A connect string for `connection` fit to be stored (by data source name
  // where there is one, else without credentials); null on failure.
  ZnbString getStorableConnectString(DacConnection* connection);

 protected:
  DacConnection* connect_int(const ZnbString& connectString, int kind, bool full, bool allowUI, void* window);
  // Empties both maps; the caller holds the lock.
  void clearCache_int();

  friend class ConnShareSingleton;
};

#endif  // ZNB_SINGS_CONN_CACHE_H_
