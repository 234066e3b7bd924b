/*
 * Presents the painted column to assistive technology as a list with one child per row, although
 * no row has a widget or QObject behind it. The list creates a child on request and remembers its
 * accessibility id, while Qt's interface cache holds the object itself. A child stores a row
 * number and reads its text from the model and its rectangle from the view on each call. Model
 * signals drop the children past the last row and send events, so the view must have updated its
 * row rectangles before those signals are handled here.
 */
#include "ui/transcript/TranscriptBubbleAccessible.h"

#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptBubbleModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace pendra {

namespace {

    // One bubble, by row: its text is read when asked, so a row whose bubble changes needs no new object.
    class BubbleAccessible : public QAccessibleInterface {
    public:
        // The row must not be negative, because isValid() tests only the upper end. The list's
        // child() checks both ends before it creates an object.
        BubbleAccessible(TranscriptBubbleListView* view, TranscriptBubbleModel* model, int row)
            : m_view(view)
            , m_model(model)
            , m_row(row)
        {
        }

        // A client can still ask after the view or model is destroyed or the model has shrunk, so
        // text() and rect() test this before they touch either. With 5 rows in the model, row 4 is
        // valid and row 5 is not.
        bool isValid() const override { return m_view && m_model && m_row < m_model->rowCount(); }
        QObject* object() const override { return nullptr; }
        QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
        QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
        QAccessibleInterface* child(int) const override { return nullptr; }
        int childCount() const override { return 0; }
        int indexOfChild(const QAccessibleInterface*) const override { return -1; }
        QAccessibleInterface* childAt(int, int) const override { return nullptr; }
        QAccessible::Role role() const override { return QAccessible::ListItem; }

        QString text(QAccessible::Text t) const override
        {
            if (!isValid())
                return {};
            const TranscriptBubble bubble = m_model->bubble(m_row);
            switch (t) {
            case QAccessible::Name:
                return bubble.text;
            case QAccessible::Description:
                return bubble.timestampLabel.value_or(QString());
            default:
                return {};
            }
        }
        void setText(QAccessible::Text, const QString&) override { }

        QRect rect() const override
        {
            if (!isValid())
                return {};
            // rowRect() works in the view's coordinates and accessibility clients expect screen
            // coordinates. Mapping the corner is enough, since the size stays the same.
            const QRect local = m_view->rowRect(m_row);
            return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
        }

        QAccessible::State state() const override
        {
            QAccessible::State s;
            s.readOnly = true;
            s.invisible = !isValid() || !m_view->isVisible();
            return s;
        }

    private:
        QPointer<TranscriptBubbleListView> m_view;
        QPointer<TranscriptBubbleModel> m_model;
        int m_row;
    };

    // The column: a list of its bubbles. Each row's object is made when first asked for and kept until
    // its row goes away or the column does.
    class BubbleListAccessible : public QAccessibleWidget {
    public:
        BubbleListAccessible(TranscriptBubbleListView* view, TranscriptBubbleModel* model)
            : QAccessibleWidget(view, QAccessible::List)
            , m_model(model)
        {
        }
        // The children are owned by Qt's interface cache and not by this object, so they would
        // outlive the column if their ids were not released here.
        ~BubbleListAccessible() override { forgetFrom(0); }

        int childCount() const override { return m_model ? m_model->rowCount() : 0; }

        QAccessibleInterface* child(int index) const override
        {
            if (index < 0 || index >= childCount())
                return nullptr;
            // Returning the registered object keeps a row's identity stable between calls, which
            // indexOfChild() depends on because it compares ids.
            auto it = m_children.constFind(index);
            if (it != m_children.cend())
                return QAccessible::accessibleInterface(*it);
            auto* bubble = new BubbleAccessible(view(), m_model, index);
            // Registration hands ownership to Qt's cache and yields the id. From then on the
            // object must be destroyed through deleteAccessibleInterface(), as forgetFrom() does,
            // and not with a plain delete.
            m_children.insert(index, QAccessible::registerAccessibleInterface(bubble));
            return bubble;
        }

        int indexOfChild(const QAccessibleInterface* child) const override
        {
            const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
            for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
                if (it.value() == id)
                    return it.key();
            }
            return -1;
        }

        QAccessibleInterface* childAt(int x, int y) const override
        {
            TranscriptBubbleListView* list = view();
            const QPoint local = list->mapFromGlobal(QPoint(x, y));
            if (!list->rect().contains(local))
                return nullptr;
            // rowAt() answers with the following row for a point in the gap between bubbles, and
            // with the row count below the last one. The rectangle test turns both into no child,
            // as rowRect() is empty for a row out of range.
            const int row = list->rowAt(local.y());
            return list->rowRect(row).contains(local) ? child(row) : nullptr;
        }

        // Rows from `row` on are gone or moved: their objects are dropped (the rows are made anew when asked).
        void forgetFrom(int row)
        {
            for (auto it = m_children.begin(); it != m_children.end();) {
                if (it.key() >= row) {
                    QAccessible::deleteAccessibleInterface(it.value());
                    // erase() already returns the next entry, so the iterator is advanced by hand
                    // only for entries that stay.
                    it = m_children.erase(it);
                } else {
                    ++it;
                }
            }
        }

    private:
        TranscriptBubbleListView* view() const { return static_cast<TranscriptBubbleListView*>(widget()); }

        QPointer<TranscriptBubbleModel> m_model;
        mutable QHash<int, QAccessible::Id> m_children;
    };

    QAccessibleInterface* bubbleListFactory(const QString& className, QObject* object)
    {
        auto* view = qobject_cast<TranscriptBubbleListView*>(object);
        // Qt calls a factory with class names from the object's own class up through its base
        // classes. Answering for one name leaves other widgets to their usual interfaces.
        if (!view || className != QLatin1String(TranscriptBubbleListView::staticMetaObject.className()))
            return nullptr;
        return new BubbleListAccessible(view, view->model());
    }

    // Only while assistive technology listens: otherwise a live transcript pays nothing for this.
    void rowsChanged(TranscriptBubbleListView* view, int firstGone)
    {
        if (!QAccessible::isActive())
            return;
        // The cast holds because bubbleListFactory() makes the interface for this view, and it is
        // installed before the connections that lead here are made.
        if (auto* list = static_cast<BubbleListAccessible*>(QAccessible::queryAccessibleInterface(view)))
            list->forgetFrom(firstGone);
        QAccessibleEvent event(view, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }

} // namespace

void makeTranscriptBubblesAccessible(TranscriptBubbleListView* view, TranscriptBubbleModel* model)
{
    static const bool installed = [] {
        QAccessible::installFactory(bubbleListFactory);
        return true;
    }();
    Q_UNUSED(installed);
    QObject::connect(
        model, &QAbstractItemModel::rowsInserted, view, [view, model] { rowsChanged(view, model->rowCount()); });
    // Children are dropped from the end, whichever rows went, because a child is tied to a row
    // number and not to a bubble. When rows 2 to 4 of 10 are removed, the count is 7 and children
    // 7 to 9 go, while child 2 now reads what was row 5.
    QObject::connect(
        model, &QAbstractItemModel::rowsRemoved, view, [view, model] { rowsChanged(view, model->rowCount()); });
    QObject::connect(model, &QAbstractItemModel::modelReset, view, [view] { rowsChanged(view, 0); });
    QObject::connect(model, &QAbstractItemModel::dataChanged, view,
        [view](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            if (!QAccessible::isActive())
                return;
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
            for (int row = topLeft.row(); list && row <= bottomRight.row(); ++row) {
                // child() creates the object if this row had none, so the event has an interface
                // to refer to.
                if (QAccessibleInterface* bubble = list->child(row)) {
                    QAccessibleEvent event(bubble, QAccessible::NameChanged);
                    QAccessible::updateAccessibility(&event);
                }
            }
        });
}

} // namespace pendra
