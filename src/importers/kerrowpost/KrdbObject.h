#pragma once
// The earlier product's database-object base: reference-counted objects in a parent/child tree,
// listeners notified of mail events (walking up the tree), pending-event counts and idle-time users.
#include <exception>
#include <vector>

namespace KRDB {

struct MailEvent {
    long words[5] = {0, 0, 0, 0, 0};
};

class Object;

class Listener {
public:
    Listener();
    virtual ~Listener();
    virtual void ReceiveMailEvent(const MailEvent &event, Object *from, long pending) = 0;

private:
    friend class Object;
    long mAlive = 1;
    std::vector<Object *> mObjects;
};

class Object {
public:
    explicit Object(Object *parent = nullptr);
    virtual ~Object();

    static Object *_duplicate(Object *o);
    static void _release(Object *o);
    virtual void Release(Object *child);
    virtual bool is_equivalent(const Object *o) const { return o == this; }
    virtual void AddListener(Listener *l);
    virtual void RemoveListener(Listener *l);
    virtual void StartIdling();
    virtual void StopIdling();
    virtual void UseIdleTime() {}
    virtual void BroadcastMailEvent(const MailEvent &event);
    virtual void AddMoreMailEvents(long n);
    virtual void NoMoreMailEvents();

    void SetParentObject(Object *parent);
    Object *GetParentObject() const { return mParentObject; }
    long PendingMailEvents() const { return mPendingMailEvents; }
    long ReferenceCount() const { return mObjectReferenceCount; }
    long ChildrenCount() const { return mChildrenCount; }

    static long gObjectDebugCount;
    static bool sDisableBroadcastMailEvent;

private:
    friend class Listener;
    friend long UseIdleTime();
    long mObjectReferenceCount = 1;
    Object *mParentObject = nullptr;
    long mChildrenCount = 0;
    std::vector<Listener *> mListeners; // sorted by address, each once
    long mPendingMailEvents = 0;
};

// Gives idle time to every object that asked for it; returns how many there are.
long UseIdleTime();

class Exception : public std::exception {};

class ObjectNotExist : public Exception {
public:
    explicit ObjectNotExist(Object *o) : mObject(Object::_duplicate(o)) {}
    ObjectNotExist(const ObjectNotExist &o) : Exception(o), mObject(Object::_duplicate(o.mObject)) {}
    ObjectNotExist &operator=(const ObjectNotExist &o)
    {
        Object *keep = Object::_duplicate(o.mObject);
        Object::_release(mObject);
        mObject = keep;
        return *this;
    }
    ~ObjectNotExist() override { Object::_release(mObject); }
    Object *object() const { return mObject; }

private:
    Object *mObject;
};

} // namespace KRDB
