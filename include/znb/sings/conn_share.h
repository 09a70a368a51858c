// One database connection shared by several parts of a process under an
// identifier of their choosing: the first getConnection for an identifier
// opens it (through ConnCacheSingleton, with the full connect string it is
// given), later ones return the same connection and count one more use, and
// the disconnect that gives back the last use closes it.
//
//   ConnShareSingleton share;
//   share.initialize(nullptr);
//   ZnbString err;
//   DacConnection* c = share.getConnection(ZnbString("reports", true), connectString, &err, nullptr, 0);
//   ...                                          // c stays the share's
//   share.disconnect(ZnbString("reports", true));
//   share.terminate();
//
// Log lines go to "ZN.Base.ConnShare". Connections still in use when the
// last handle terminates are left open (their users still hold them).
//
// Thread safety: the shared object's lock is held for the whole of
// getConnection, so one identifier is never connected twice; requests for
// other identifiers wait meanwhile.

#ifndef ZNB_SINGS_CONN_SHARE_H_
#define ZNB_SINGS_CONN_SHARE_H_

#include "znb/singleton.h"
#include "znb/sings/export.h"
#include "znb/string.h"

class DacConnection;

class ZNB_SINGS_API ConnShareSingleton : public ZnbAutoSingleton {
 public:
  ConnShareSingleton() = default;
  ConnShareSingleton(const ConnShareSingleton& other) = default;
  ConnShareSingleton(ConnShareSingleton&& other) = default;
  ConnShareSingleton& operator=(const ConnShareSingleton& other) = default;
  ConnShareSingleton& operator=(ConnShareSingleton&& other) = default;

  // "DACCONNSHARE".
  const char* getId() override;
  void* createObject() override;
  void deleteObject(void* object) override;

  // The shared connection of `id`, opened with the full connect string
  // `connectString` when the identifier has none yet (dialogs owned by
  // `window` allowed). `kind` 1 or 2, or 0 to take it from the connect
  // string. Null with *err set on failure ("No conn share id" for an empty
  // identifier); nothing is entered then.
  DacConnection* getConnection(const ZnbString& id, const ZnbString& connectString, ZnbString* err, void* window,
                               int kind);
  // Gives back one use of `id`; the last closes the connection. An empty or
  // unknown identifier changes nothing.
  void disconnect(const ZnbString& id);
};

#endif  // ZNB_SINGS_CONN_SHARE_H_
