#pragma once
// A stack of like rows (slices), each with a plus button that inserts a row below it and a minus
// button that removes it. The editor is as tall as its rows, keeps the list of their contents and
// says when a row was added, removed or changed. The rule editor's condition and action rows are
// its two kinds.
//
// Threads: main thread only. Ownership: the editor owns its rows (QObject children).
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QToolButton;

namespace tbv::views {

class TBVSliceEditor;

class TBVSliceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInnerHeight = 36;
    static constexpr int kVerticalMargin = 0;

    explicit TBVSliceView(QWidget *parent = nullptr);

    // Places the row into an editor and builds its buttons; subclasses call it first.
    virtual void populateSliceIntoEditor(TBVSliceEditor *editor);
    virtual void setSliceContent(const QVariant &content);
    // The row's content, or an invalid QVariant when it has none.
    virtual QVariant sliceContent();
    virtual void displayContent() {}
    // Puts the keyboard focus into the row.
    virtual void activate() {}

    int index() const { return m_index; }
    void setIndex(int index);
    TBVSliceEditor *parentEditor() const { return m_parentEditor; }
    void enableAddButton(bool enable);
    void enableRemoveButton(bool enable);
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *removeButton() const { return m_removeButton; }
    int sliceHeight() const { return kInnerHeight + kVerticalMargin; }

    // Tells the editor that the row changed.
    virtual void sendSliceDidChangeNotification();

protected:
    // The row's own controls go here, left of the buttons.
    QHBoxLayout *controlsLayout() const { return m_controls; }

private:
    int m_index = -1;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_removeButton = nullptr;
    QHBoxLayout *m_controls = nullptr;
    QPointer<TBVSliceEditor> m_parentEditor;
};

class TBVSliceEditor : public QWidget {
    Q_OBJECT
public:
    explicit TBVSliceEditor(QWidget *parent = nullptr);
    ~TBVSliceEditor() override;

    virtual TBVSliceView *createNewSlice();
    virtual int maxSliceCount() const { return 20; }

    int sliceCount() const { return int(m_slices.size()); }
    TBVSliceView *sliceAtIndex(int index) const;
    // The content of every row that has one, in order (cached until the next change).
    QVariantList slicesContent();
    // Rebuilds the rows, one per element (without the row limit).
    virtual void setSlicesContent(const QVariantList &content);
    // nullptr when the index is beyond the row count (the count itself appends).
    TBVSliceView *insertSliceAtIndex(int index);
    void removeSliceAtIndex(int index);
    // The plus and minus buttons of row `index`.
    void insertSlice(int index);
    void removeSlice(int index);
    void sliceDidChange(TBVSliceView *slice);
    virtual void sendEditorDidChangeNotification();

signals:
    void contentDidChange();
    void heightDidChange(int height);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void renumber();
    void sliceCountDidChange();

    QList<TBVSliceView *> m_slices;
    std::optional<QVariantList> m_cachedContent;
};

} // namespace tbv::views
