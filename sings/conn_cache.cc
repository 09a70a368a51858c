/*
 * Keeps the process-wide "DACCONNCACHE" object, which maps a data source name to the connect
 * string that last worked for it, in one map for ODBC and one for tickets. connect_int looks the
 * name up and on a miss has a fresh data source build and prepare a string. It opens the
 * connection outside the lock, then stores the connection's own string. The maps belong to one
 * subject: lookups, updates and stores first compare the process subject with the last one seen
 * and empty both maps when it differs. Methods that reach the shared object return early when it
 * is null.
 */
#include "znb/sings/conn_cache.h"

#include "sings/conn_cache_internal.h"
#include "znb/sings/module_holder.h"
#include "znb/subject.h"

namespace znb::sings {

// Looks the factory up by name in the database access module and gives null when it cannot be
// found, which connect_int, updateCache and getStorableConnectString check before use.
DacCreateDataSourceFn loadDataSourceFactory() {
  return reinterpret_cast<DacCreateDataSourceFn>(znbGetModuleFunction("zndac114", "dacCreateDataSource"));
}

namespace {

// Releases a data source when it goes out of scope.
struct DataSourceRef {
  explicit DataSourceRef(DacDataSource* d) : ds(d) {}
  ~DataSourceRef() {
    if (ds != nullptr) ds->release();
  }
  // Not copyable, so exactly one destructor releases a given data source.
  DataSourceRef(const DataSourceRef&) = delete;
  DataSourceRef& operator=(const DataSourceRef&) = delete;
  DacDataSource* operator->() const { return ds; }
  DacDataSource* ds;
};

// Any kind other than ODBC or tickets gets no map, and callers then skip lookup and store but
// still connect.
NameMap* mapOf(ConnCache* cache, int kind) {
  return kind == kDacKindOdbc ? &cache->odbc : kind == kDacKindTkts ? &cache->tickets : nullptr;
}

// True when the process-wide subject is not the one seen last; then the
// caller empties the cache. Runs under the entry's lock.
bool subjectChanged(ConnCache* cache) {
  ZnbSubjectInfoParm info;
  ZnbString err;
  // Stays the empty string when the lookup fails without a message, so that case is compared like
  // a real name.
  ZnbString current("", true);
  if (znbSubjectInfo(false, &info, &err)) {
    current = info.name;
  } else if (!err.isNull()) {
    ZN_LOG(cache->log, kZnLogError, "get subject info: %s", err.asCstr());
    cache->lastSubject = ZnbString("", true);
    return true;
  }
  if (current.compare(cache->lastSubject, true) == 0) return false;
  ZN_LOG(cache->log, kZnLogProgress, "Subject changed");
  cache->lastSubject = current;
  return true;
}

void clearMaps(ConnCache* cache) {
  cache->tickets.clear();
  cache->odbc.clear();
}

// Subject check, clearing on a change; the caller holds the lock.
void checkSubject(ConnCache* cache) {
  if (!subjectChanged(cache)) return;
  ZN_LOG(cache->log, kZnLogProgress, "clear cache");
  clearMaps(cache);
}

}  // namespace

}  // namespace znb::sings

using znb::sings::ConnCache;

const char* ConnCacheSingleton::getId() { return "DACCONNCACHE"; }

void* ConnCacheSingleton::createObject() {
  // A missing factory is kept as null instead of failing creation; each method that needs a data
  // source checks it and logs.
  auto* cache = new ConnCache;
  cache->log = znlogGetLogger("ZN.Base.ConnCache");
  ZN_LOG(cache->log, kZnLogProgress, "Start conn cache logging");
  cache->create = znb::sings::loadDataSourceFactory();
  return cache;
}

void ConnCacheSingleton::deleteObject(void* object) {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return;
  ZN_LOG(cache->log, kZnLogProgress, "Stop conn cache logging");
  delete cache;
}

// The four public forms differ only in two flags: full means connectString is complete and its
// "dsn" attribute is the key, and the window forms let the data source's connect show UI on that
// window.
DacConnection* ConnCacheSingleton::connect(const ZnbString& connectString, int kind) {
  return connect_int(connectString, kind, false, false, nullptr);
}
DacConnection* ConnCacheSingleton::connect(const ZnbString& connectString, int kind, void* window) {
  return connect_int(connectString, kind, false, true, window);
}
DacConnection* ConnCacheSingleton::connectFullDSN(const ZnbString& connectString, int kind) {
  return connect_int(connectString, kind, true, false, nullptr);
}
DacConnection* ConnCacheSingleton::connectFullDSN(const ZnbString& connectString, int kind, void* window) {
  return connect_int(connectString, kind, true, true, window);
}

DacConnection* ConnCacheSingleton::connect_int(const ZnbString& connectString, int kind, bool full, bool allowUI,
                                               void* window) {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return nullptr;
  if (cache->create == nullptr) {
    ZN_LOG(cache->log, kZnLogError, "DAC lib was not loaded");
    return nullptr;
  }
  // The lock guards the maps, error and lastSubject; it is dropped around the connect itself so a
  // slow or interactive connect does not hold other callers out.
  lock();
  // A fresh data source for each call, released by DataSourceRef on every return path below.
  DacDataSource* raw = cache->create(0);
  if (raw == nullptr) {
    cache->error = ZnbString("The database access library could not make a data source", true);
    unlock();
    return nullptr;
  }
  znb::sings::DataSourceRef ds(raw);
  ZN_LOG(cache->log, kZnLogProgress, "Connect '%s' (%s, %s, %s)", ds->displayConnectString(connectString).asCstr(),
         znb::sings::kindText(kind), full ? "full" : "dsnname", allowUI ? "allowUI" : "noUI");

  znb::sings::NameMap* map = znb::sings::mapOf(cache, kind);
  ZnbString key;
  bool cacheable = false;
  ZnbString use;
  if (map != nullptr) {
    znb::sings::checkSubject(cache);
    // With full set the key is the value getAttribute reports for "dsn"; otherwise the whole
    // connectString is the key. An empty key turns off both the lookup and the later store.
    key = full ? ds->getAttribute(connectString, ZnbString("dsn", true)) : connectString;
    cacheable = key.length() > 0;
    if (const auto hit = map->find(key); cacheable && hit != map->end()) use = hit->second;
  }
  // On a miss a full string is prepared as given, while a name is first expanded by
  // makeConnectString for the kind; any failure leaves the data source's message in error for
  // getErrorMessage.
  if (use.isNull()) {
    const ZnbString made = full ? connectString : ds->makeConnectString(connectString, kind);
    if (made.isNull() || !ds->prepareConnectString(made, &use, 0, nullptr)) {
      cache->error = ds->getErrorMessage();
      unlock();
      return nullptr;
    }
  }
  unlock();

  // The window reaches the data source only when UI is allowed.
  DacConnection* connection = ds->connect(use, allowUI, allowUI ? window : nullptr);
  lock();
  if (connection != nullptr) {
    // Success clears the shared error, so getErrorMessage reports a failure only until the next
    // successful connect.
    cache->error = ZnbString();
    // When the subject changed while the connection was being opened, the
    // string that worked for the old subject is not kept for the new one.
    if (map != nullptr && cacheable && !ds->checkConnectString(connection->getConnectString())) {
      if (znb::sings::subjectChanged(cache)) {
        ZN_LOG(cache->log, kZnLogProgress, "clear cache");
        znb::sings::clearMaps(cache);
      } else {
        // emplace keeps an existing entry, so a key that was already cached, such as the hit used
        // above, is not overwritten.
        map->emplace(key, connection->getConnectString());
      }
    }
  } else {
    cache->error = ds->getErrorMessage();
  }
  unlock();
  return connection;
}

ZnbString ConnCacheSingleton::getErrorMessage() {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return ZnbString();
  lock();
  // A copy of its own: the text the cache holds may change as soon as the
  // lock is given back.
  ZnbString copy;
  if (!cache->error.isNull()) copy.assign(cache->error.asCstr());
  unlock();
  return copy;
}

ZnbString ConnCacheSingleton::getCached(const ZnbString& dsn, int kind) {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return ZnbString();
  lock();
  ZnbString found;
  // Other kinds return a null string with no lookup and no log line.
  if (znb::sings::NameMap* map = znb::sings::mapOf(cache, kind)) {
    znb::sings::checkSubject(cache);
    if (const auto hit = map->find(dsn); hit != map->end()) found = hit->second;
    ZN_LOG(cache->log, kZnLogProgress, "Cache %s for dsn %s type %s", found.isNull() ? "miss" : "hit", dsn.asCstr(),
           znb::sings::kindText(kind));
  }
  unlock();
  return found;
}

void ConnCacheSingleton::updateCache(const ZnbString& dsn, int kind, const ZnbString& connectString) {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return;
  if (cache->create == nullptr) {
    ZN_LOG(cache->log, kZnLogError, "DAC lib was not loaded");
    return;
  }
  lock();
  // The data source serves only the log line's display form of the string, yet nothing is stored
  // when it cannot be made.
  znb::sings::DataSourceRef ds(cache->create(0));
  if (ds.ds != nullptr) {
    ZN_LOG(cache->log, kZnLogProgress, "update cache for dsn %s type %s. Conn str is '%s'", dsn.asCstr(),
           znb::sings::kindText(kind), ds->displayConnectString(connectString).asCstr());
    // The entry belongs to the subject of now: settling the subject first
    // keeps the next lookup from taking the first sight of the subject for a
    // change and dropping the entry just added.
    if (znb::sings::NameMap* map = znb::sings::mapOf(cache, kind)) {
      znb::sings::checkSubject(cache);
      // emplace leaves an existing entry for dsn unchanged; to replace one, clearCache(dsn, kind)
      // must run first.
      map->emplace(dsn, connectString);
    }
  }
  unlock();
}

void ConnCacheSingleton::clearCache() {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return;
  lock();
  ZN_LOG(cache->log, kZnLogProgress, "clear cache");
  clearCache_int();
  unlock();
}

void ConnCacheSingleton::clearCache(const ZnbString& dsn, int kind) {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr) return;
  lock();
  ZN_LOG(cache->log, kZnLogProgress, "clear cache for dsn %s type %s", dsn.asCstr(), znb::sings::kindText(kind));
  // Erasing a name that is not cached does nothing; other kinds touch no map.
  if (znb::sings::NameMap* map = znb::sings::mapOf(cache, kind)) map->erase(dsn);
  unlock();
}

// Takes no lock of its own; callers hold it, as clearCache does.
void ConnCacheSingleton::clearCache_int() {
  if (auto* cache = static_cast<ConnCache*>(object)) znb::sings::clearMaps(cache);
}

// Takes no lock, as it reads no cache state. Cases in order: an ODBC or kind 4 string with a
// native DSN becomes a tickets string for that DSN; a string with no dsn is reduced; a tickets
// string is rebuilt from its dsn; else the product name decides.
ZnbString ConnCacheSingleton::getStorableConnectString(DacConnection* connection) {
  auto* cache = static_cast<ConnCache*>(object);
  if (cache == nullptr || connection == nullptr) return ZnbString();
  if (cache->create == nullptr) {
    ZN_LOG(cache->log, kZnLogError, "DAC lib was not loaded");
    return ZnbString();
  }
  znb::sings::DataSourceRef ds(cache->create(0));
  if (ds.ds == nullptr) return ZnbString();
  const ZnbString connectString = connection->getConnectString();
  const DacConnectInfo info = ds->parseConnectString(connectString);
  ZnbString user;
  ZnbString password;
  if ((info.kind == kDacKindOdbc || info.kind == 4) && info.nativeDsn.length() > 0) {
    return ds->makeConnectString(info.nativeDsn, kDacKindTkts);
  }
  // A string that names no data source cannot be made again by name; it is
  // kept as it is, without its credentials.
  if (info.dsn.length() == 0) return ds->reduceConnectString(connectString, 2, &user, &password);
  if (info.kind == kDacKindTkts) return ds->makeConnectString(info.dsn, kDacKindTkts);
  ZnbDatavar product;
  // The name getInfo gives for item 2 picks the last case: EXCEL and SQLITE strings are reduced
  // like nameless ones, and any other is rebuilt from its dsn and kind. The user and password that
  // are read out are discarded.
  connection->getInfo(2, &product);
  const ZnbString name = product.asString();
  if (name.compare("EXCEL", true) == 0 || name.compare("SQLITE", true) == 0) {
    return ds->reduceConnectString(connectString, 2, &user, &password);
  }
  return ds->makeConnectString(info.dsn, info.kind);
}
