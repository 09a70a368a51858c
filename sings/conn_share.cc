#include "znb/sings/conn_share.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "sings/conn_cache_internal.h"
#include "znb/message.h"
#include "znb/sings/conn_cache.h"

namespace znb::sings {
namespace {

struct SharedConnection {
  DacConnection* connection;
  int32_t count;
};

struct ConnShare {
  // Identifiers as bytes: std::string orders them byte by byte, unsigned, as
  // ZnbString's case-sensitive order does, and a lookup needs no copy.
  std::map<std::string, SharedConnection, std::less<>> connections;
  ZnLogger* log = nullptr;
  DacCreateDataSourceFn create = nullptr;
};

std::string_view bytes(const ZnbString& s) {
  const char* text = s.asCstr();
  return std::string_view(text, std::strlen(text));
}

// One more use of `id`'s connection, or null when it has none; the caller
// holds the lock.
DacConnection* takeUse(ConnShare* share, const ZnbString& id, bool logging) {
  const auto found = share->connections.find(bytes(id));
  if (found == share->connections.end()) return nullptr;
  const int32_t count = ++found->second.count;
  if (logging) ZN_LOG(share->log, kZnLogProgress, "Found existing connection refcount inc to %d", count);
  return found->second.connection;
}

}  // namespace
}  // namespace znb::sings

using znb::sings::ConnShare;
using znb::sings::takeUse;

const char* ConnShareSingleton::getId() { return "DACCONNSHARE"; }

void* ConnShareSingleton::createObject() {
  auto* share = new ConnShare;
  share->log = znlogGetLogger("ZN.Base.ConnShare");
  share->create = znb::sings::loadDataSourceFactory();
  ZN_LOG(share->log, kZnLogProgress, "Start conn share logging");
  return share;
}

void ConnShareSingleton::deleteObject(void* object) {
  auto* share = static_cast<ConnShare*>(object);
  if (share == nullptr) return;
  ZN_LOG(share->log, kZnLogProgress, "Stop conn share logging");
  delete share;
}

DacConnection* ConnShareSingleton::getConnection(const ZnbString& id, const ZnbString& connectString, ZnbString* err,
                                                 void* window, int kind) {
  auto* share = static_cast<ConnShare*>(object);
  if (share == nullptr) return nullptr;
  if (share->create == nullptr) {
    ZN_LOG(share->log, kZnLogError, "DAC lib was not loaded");
    return nullptr;
  }
  if (id.length() == 0) {
    if (err != nullptr) *err = ZnbString("No conn share id", true);
    return nullptr;
  }
  // One level check for the call's progress lines: the hit path is short,
  // and each check costs as much as the lookup.
  const bool logging = share->log->getLevel() <= kZnLogProgress;
  lock();
  if (logging) ZN_LOG(share->log, kZnLogProgress, "GetConnection id '%s'", id.asCstr());
  DacConnection* connection = takeUse(share, id, logging);
  if (connection != nullptr) {
    unlock();
    return connection;
  }
  // The connection cache is attached with no lock held (a singleton is never
  // attached under another's lock), so the map is looked at again afterwards:
  // another thread may have connected the identifier meanwhile.
  ZN_LOG(share->log, kZnLogProgress, "No shared connection. Connecting.");
  unlock();
  ConnCacheSingleton cache;
  const bool attached = cache.initialize(nullptr);
  lock();
  connection = takeUse(share, id, logging);
  if (connection == nullptr) {
    bool ready = attached;
    if (!attached) {
      if (err != nullptr) *err = ZnbString("The connection cache could not be attached", true);
    } else if (kind == 0) {
      DacDataSource* ds = share->create(0);
      if (ds == nullptr) {
        if (err != nullptr) *err = ZNB_COMPONENT_MESSAGE("Data Access Plugin", 29, "");
        ready = false;
      } else {
        kind = ds->parseConnectString(connectString).kind;
        ds->release();
      }
    }
    if (ready) {
      connection = cache.connect_int(connectString, kind, true, true, window);
      if (connection != nullptr) {
        share->connections.emplace(std::string(znb::sings::bytes(id)), znb::sings::SharedConnection{connection, 1});
      } else if (err != nullptr) {
        *err = cache.getErrorMessage();
      }
    }
  }
  unlock();
  if (attached) cache.terminate();
  return connection;
}

void ConnShareSingleton::disconnect(const ZnbString& id) {
  auto* share = static_cast<ConnShare*>(object);
  if (share == nullptr || id.length() == 0) return;
  const bool logging = share->log->getLevel() <= kZnLogProgress;
  lock();
  if (logging) ZN_LOG(share->log, kZnLogProgress, "Disconnect from id '%s'", id.asCstr());
  if (auto found = share->connections.find(znb::sings::bytes(id)); found != share->connections.end()) {
    if (--found->second.count == 0) {
      ZN_LOG(share->log, kZnLogProgress, "Refcount 0. Releasing.");
      found->second.connection->release();
      share->connections.erase(found);
    } else if (logging) {
      ZN_LOG(share->log, kZnLogProgress, "Decref to %d", found->second.count);
    }
  }
  unlock();
}
