/*
 * A label that elides its text at the right to fit its width, plus a status-line variant that
 * accessibility tools see as a status bar. ElidingLabel paints the elided text itself, lets
 * layouts shrink it to zero width, and shows a tooltip with the full text whenever the text is
 * clipped. StatusLineLabel installs an accessibility factory the first time one is constructed.
 * The factory reports the label's full text and its tooltip, never the elided form.
 */
#include "platform/eliding_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace quillmar {
namespace {

class StatusLineAccessible : public QAccessibleWidget {
  public:
    explicit StatusLineAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StatusBar) {}

    // Name gives the full text, not what is painted. Description gives the tooltip, which is the
    // same text the hover tooltip adds.
    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const QLabel*>(widget());
        if (t == QAccessible::Name) {
            return label->text();
        }
        if (t == QAccessible::Description) {
            return label->toolTip();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* statusLineAccessible(const QString& className, QObject* object) {
    // The factory is offered every class name. Returning nullptr for any other class lets Qt fall
    // back to its default interfaces.
    if (className == QLatin1String("quillmar::StatusLineLabel")) {
        if (auto* label = qobject_cast<StatusLineLabel*>(object)) {
            return new StatusLineAccessible(label);
        }
    }
    return nullptr;
}

}  // namespace

StatusLineLabel::StatusLineLabel(QWidget* parent) : ElidingLabel(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(statusLineAccessible);
        return true;
    }();
    (void)installed;
    // Plain text keeps markup from being interpreted, and elision then counts the literal
    // characters.
    setTextFormat(Qt::PlainText);
}

QSize ElidingLabel::minimumSizeHint() const {
    // A zero minimum width lets a layout squeeze the label as far as it likes, because painting
    // elides whatever does not fit.
    return {0, QLabel::minimumSizeHint().height()};
}

bool ElidingLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        QStringList parts;
        // The full text is added only when it was clipped, for example when "Downloading
        // report.pdf" is shown as "Downloading rep…".
        if (shownText() != text()) {
            parts << text();
        }
        if (!toolTip().isEmpty()) {
            parts << toolTip();
        }
        if (parts.isEmpty()) {
            // Returning true below also keeps QLabel from showing its own tooltip.
            QToolTip::hideText();
        } else {
            // Both texts may come from the control tool: escaped, so that nothing in them is ever
            // read as markup (a tooltip guesses its format otherwise), line breaks kept.
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               QStringLiteral("<p style=\"white-space:pre-wrap\">") +
                                   parts.join(QLatin1Char('\n')).toHtmlEscaped() +
                                   QStringLiteral("</p>"),
                               this);
        }
        return true;
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

QString ElidingLabel::shownText() const {
    // The width comes from contentsRect(), so margins are excluded. Text wider than that is cut
    // and ends in an ellipsis.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

}  // namespace quillmar
