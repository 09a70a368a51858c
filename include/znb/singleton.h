// Named process-wide shared objects.
//
// ZnbAutoSingleton is the base of a small handle class whose getId names the
// shared object and whose createObject/deleteObject make and destroy it. The
// first handle of a name to initialize creates the object, later ones share
// it, and the last one to terminate destroys it:
//
//   class PageServerHandle : public ZnbAutoSingleton {
//     const char* getId() override { return "BLOBPAGESERVER"; }
//     void* createObject() override { return new PageServer; }
//     void deleteObject(void* o) override { delete static_cast<PageServer*>(o); }
//   };
//   PageServerHandle h;
//   if (h.initialize(nullptr)) {
//     h.lock(); use(static_cast<PageServer*>(h.getObject())); h.unlock();
//     h.terminate();
//   }
//
// Names are compared byte for byte (case-sensitive) and cut to 254 bytes.
// Copies of a handle share its attachment but take no reference of their
// own; a handle destroyed without terminate leaves its reference counted
// (cleanupOnly on another handle of the name gives it back).
//
// ZnbSingleton is a plain table of named, counted pointers with static
// storage; it takes no lock.
//
// Thread safety: ZnbAutoSingleton may be used from any thread (one handle
// object by one thread at a time); the table and the counts are guarded by
// the library's singleton mutex, and creation and deletion of the shared
// object run outside it. Before library initialisation and after the last
// shutdown a process-lifetime lock of the library stands in for that mutex,
// so singletons work then too. ZnbSingleton's callers serialise their calls.

#ifndef ZNB_SINGLETON_H_
#define ZNB_SINGLETON_H_

#include "znb/export.h"

class ZNB_CORE_API ZnbAutoSingleton {
 public:
  // Not attached; object null.
  ZnbAutoSingleton();
  // Copy the attachment and the object as they are; no reference is taken.
  ZnbAutoSingleton(const ZnbAutoSingleton& other);
  ZnbAutoSingleton& operator=(const ZnbAutoSingleton& other);

  // Attaches the handle to the shared object of getId(), creating it with
  // createObject when this is its first user (then *created, when given, is
  // true). Users of a name that is being created wait until createObject
  // has returned. False, without any change, when the handle is attached
  // already, getId() is null or empty, or the instance's lock cannot be
  // made. A null object from createObject is kept like any other.
  virtual bool initialize(bool* created);
  // Gives back this handle's reference. The last user detaches, and the
  // object is destroyed with deleteObject (outside the singleton mutex);
  // other users stay attached, so lock, unlock and getObject still work.
  // REQUIRES: once per successful initialize.
  virtual void terminate();
  // The name of the shared object; called under the singleton mutex.
  virtual const char* getId() = 0;
  virtual void* createObject() = 0;
  virtual void deleteObject(void* object) = 0;

  // Exclusive use of the shared object among its users; nothing when the
  // handle is not attached. Does not nest with other singletons' creation:
  // do not initialize or terminate a singleton while holding a lock.
  void lock();
  void unlock();

  // Gives back one reference of getId()'s instance without being attached,
  // for a reference taken by another handle that was not terminated. Waits
  // for a creator still inside createObject. The last reference destroys the
  // object (this handle's object field then holds it until deleteObject
  // returns). True when done or when the name has no instance; false when
  // the handle is attached or getId() is null or empty.
  bool cleanupOnly();

  // The shared object as this handle last saw it.
  void* getObject() const { return object; }

  // The shared record of one name (opaque outside the library).
  struct Instance;

 protected:
  // Not virtual: derived classes that need a virtual destructor add one
  // after the five operations above.
  ~ZnbAutoSingleton() = default;

  Instance* instance;
  void* object;
};

class ZNB_CORE_API ZnbSingleton {
 public:
  struct SingleItem {
    char name[256];  // at most 255 bytes used; empty: a free slot
    int count;
    void* data;
  };

  // Adds `id` with `data` and a count of 1 in the first free slot (the table
  // grows by one slot when it is full). An id in use already, or a null or
  // empty id, is reported through znbAssertFailure ("id already exists",
  // "bad id") and changes nothing. Ids are compared on their first 255 bytes,
  // the part a slot keeps.
  static void createRef(const char* id, void* data);
  // Counts one more user of `id` and returns its data; null when `id` is
  // unknown (no count taken).
  static void* getRef(const char* id);
  // Counts one user less; true when that was the last one and the slot is
  // free again. An unknown id reports "bad id", a slot without users
  // "refcount"; both return false and change nothing. The table is freed
  // when its last slot becomes free.
  static bool decRef(const char* id);

 private:
  // Reallocates the table to `count` slots (not below mCount), copying the
  // used slots and zeroing the rest. False when memory runs out.
  static bool resize(int count);

  static SingleItem* mPool;
  static int mCount;
};

#endif  // ZNB_SINGLETON_H_
