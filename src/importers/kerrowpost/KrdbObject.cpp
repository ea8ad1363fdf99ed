/*
 * Manages the lifetime of objects in a tree and carries mail events from an object up to its root.
 * An object starts with one reference; the last _release passes it to its parent's Release, or
 * deletes it when it has no parent. Listener links are kept on both sides, and either destructor
 * undoes them. Nothing here locks, so the lists and counts need a single thread at a time.
 */
#include "importers/kerrowpost/KrdbObject.h"

#include "importers/kerrowpost/KrAssert.h"

#include <algorithm>

static const char kModule[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Data/KRDB.Object";

namespace KRDB {

long Object::gObjectDebugCount = 0;
bool Object::sDisableBroadcastMailEvent = false;

namespace {
std::vector<Object *> &idleObjects()
{
    static std::vector<Object *> objects;
    return objects;
}
template <typename T> void insertSorted(std::vector<T *> &v, T *p)
{
    auto it = std::lower_bound(v.begin(), v.end(), p);
    if (it == v.end() || *it != p)
        v.insert(it, p);
}
template <typename T> void eraseSorted(std::vector<T *> &v, T *p)
{
    auto it = std::lower_bound(v.begin(), v.end(), p);
    if (it != v.end() && *it == p)
        v.erase(it);
}
} // namespace

Listener::Listener() = default;

Listener::~Listener()
{
    mAlive = 0;
    // RemoveListener takes the object out of mObjects, which is what ends this loop; an override
    // has to call the base version.
    while (!mObjects.empty())
        mObjects.front()->RemoveListener(this);
}

Object::Object(Object *parent)
{
    ++gObjectDebugCount;
    SetParentObject(parent);
}

Object::~Object()
{
    // The count starts at 1, so an object must end through _release; a direct delete fails this
    // check.
    KR_ASSERT(kModule, mObjectReferenceCount == 0);
    KR_ASSERT(kModule, mChildrenCount == 0);
    KR_ASSERT(kModule, mParentObject == nullptr);
    while (!mListeners.empty())
        RemoveListener(mListeners.front());
    --gObjectDebugCount;
    // Without this the idle list would keep a pointer to a destroyed object.
    Object::StopIdling();
}

Object *Object::_duplicate(Object *o)
{
    if (o)
        ++o->mObjectReferenceCount;
    return o;
}

void Object::_release(Object *o)
{
    if (!o)
        return;
    KR_ASSERT(kModule, o->mObjectReferenceCount > 0);
    if (--o->mObjectReferenceCount > 0)
        return;
    if (o->mParentObject)
        o->mParentObject->Release(o);
    else
        delete o;
}

void Object::Release(Object *child)
{
    KR_ASSERT(kModule, child != nullptr);
    KR_ASSERT(kModule, child->mParentObject == this);
    // Detaching comes first because the destructor checks that no parent is left.
    child->SetParentObject(nullptr);
    delete child;
}

// Adjusts child counts only: no reference is taken, so the parent must outlive its children.
void Object::SetParentObject(Object *parent)
{
    if (mParentObject) {
        KR_ASSERT(kModule, mParentObject->mChildrenCount > 0);
        --mParentObject->mChildrenCount;
    }
    mParentObject = parent;
    if (parent)
        ++parent->mChildrenCount;
}

void Object::AddListener(Listener *l)
{
    KR_ASSERT(kModule, l != nullptr);
    insertSorted(mListeners, l);
    l->mObjects.push_back(this);
}

void Object::RemoveListener(Listener *l)
{
    eraseSorted(mListeners, l);
    // Adding a listener twice records the object twice on the listener's side, so all its entries
    // are removed.
    l->mObjects.erase(std::remove(l->mObjects.begin(), l->mObjects.end(), this), l->mObjects.end());
}

void Object::StartIdling() { insertSorted(idleObjects(), this); }
void Object::StopIdling() { eraseSorted(idleObjects(), this); }

long UseIdleTime()
{
    // Works on a copy, so that objects may start or stop idling during their call.
    const std::vector<Object *> objects = idleObjects();
    for (Object *o : objects)
        o->UseIdleTime();
    return long(objects.size());
}

// A count of -1 is sticky: 2 plus 3 gives 5, a negative n makes it -1, and adding 4 then leaves
// -1.
void Object::AddMoreMailEvents(long n)
{
    if (n < 0 || mPendingMailEvents == -1)
        mPendingMailEvents = -1;
    else
        mPendingMailEvents += n;
    if (mParentObject)
        mParentObject->AddMoreMailEvents(n);
}

void Object::NoMoreMailEvents()
{
    // Cleared before the broadcast, so listeners on this object see 0 pending.
    mPendingMailEvents = 0;
    BroadcastMailEvent(MailEvent());
    if (mParentObject)
        mParentObject->NoMoreMailEvents();
}

void Object::BroadcastMailEvent(const MailEvent &event)
{
    if (sDisableBroadcastMailEvent)
        return;
    std::vector<Listener *> notified;
    for (Object *o = this; o; o = o->mParentObject) {
        if (o->mPendingMailEvents != 0 && o->mPendingMailEvents != -1)
            --o->mPendingMailEvents;
        const std::vector<Listener *> listeners = o->mListeners;
        for (Listener *l : listeners) {
            // A listener may have been removed by an earlier one's call, and one registered at
            // several levels is told once, for the lowest.
            if (!std::binary_search(o->mListeners.begin(), o->mListeners.end(), l)
                || std::find(notified.begin(), notified.end(), l) != notified.end())
                continue;
            notified.push_back(l);
            l->ReceiveMailEvent(event, o, o->mPendingMailEvents);
        }
    }
}

} // namespace KRDB
