/*
 * Holds the process's one pointer to the web components and the queue of uses waiting for it.
 * Linked components are picked up by the first query; otherwise webComponents() runs the loader,
 * and both ways end in arrived(), which records the result and runs the queue in id order. A
 * failed load is not tried again: the pointer stays null and the queue stays as it is.
 */
#include "app/WebComponents.h"

#include "platform/ThreadChecks.h"

#include <map>

namespace tbv::app {

namespace {
struct State {
    const WebComponents *loaded = nullptr;
    bool tried = false;
    quint64 nextId = 1;
    std::map<quint64, std::function<void(const WebComponents &)>> waiting;
};

State &state()
{
    static State s;
    return s;
}

void arrived(const WebComponents *components)
{
    State &s = state();
    s.tried = true;
    // Set before the queue runs: a use that queues another one then has it run at once.
    s.loaded = components;
    if (!components)
        return;
    // A use may add or cancel others: taken out first.
    auto waiting = std::exchange(s.waiting, {});
    for (auto &[id, use] : waiting)
        use(*components);
}
} // namespace

const WebComponents *loadedWebComponents()
{
    State &s = state();
    if (!s.loaded && !s.tried)
        if (const WebComponents *linked = linkedWebComponents())
            arrived(linked);
    return s.loaded;
}

const WebComponents *webComponents()
{
    assertMainThread("the engine's widgets are made on the GUI thread, and the state above has no lock");
    if (const WebComponents *components = loadedWebComponents())
        return components;
    if (!state().tried)
        arrived(loadWebComponents());
    return state().loaded;
}

quint64 whenWebComponentsLoaded(std::function<void(const WebComponents &)> use)
{
    if (const WebComponents *components = loadedWebComponents()) {
        use(*components);
        return 0;
    }
    State &s = state();
    // Ids start at 1, so the 0 returned above for a use already run matches no waiting entry.
    const quint64 id = s.nextId++;
    s.waiting.emplace(id, std::move(use));
    return id;
}

void cancelWhenWebComponentsLoaded(quint64 id)
{
    state().waiting.erase(id);
}

void WebComponentsRenderer::render(const shell::SelectedMessage &message, Purpose purpose, Done done)
{
    const WebComponents *components = webComponents();
    if (!components || !components->renderer) {
        // Without components the answer is an empty string, given before this call returns.
        done(QString());
        return;
    }
    components->renderer->render(message, purpose, std::move(done));
}

void WebComponentsRenderer::renderContent(const QVariantMap &content, Purpose purpose, Done done)
{
    const WebComponents *components = webComponents();
    if (!components || !components->renderer) {
        done(QString());
        return;
    }
    components->renderer->renderContent(content, purpose, std::move(done));
}

} // namespace tbv::app
