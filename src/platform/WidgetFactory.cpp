#include "platform/WidgetFactory.h"

#include <QHash>
#include <mutex>

namespace tbv {

namespace {

struct Registry
{
    std::mutex mutex;
    QHash<QString, WidgetFactory::Creator> creators;
};

// Built on first use: libraries register from their load-time initialisers, which may run before
// this file's own static objects exist.
Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void WidgetFactory::registerClass(const QString &className, Creator creator)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.creators.insert(className, std::move(creator));
}

void WidgetFactory::unregisterClass(const QString &className)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.creators.remove(className);
}

bool WidgetFactory::hasClass(const QString &className)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.creators.contains(className);
}

QWidget *WidgetFactory::create(const QString &className, QWidget *parent)
{
    Creator creator;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        creator = r.creators.value(className);
    }
    // Called outside the lock: a widget's constructor may itself create registered widgets.
    return creator ? creator(parent) : nullptr;
}

QStringList WidgetFactory::classNames()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names = r.creators.keys();
    names.sort();
    return names;
}

} // namespace tbv
