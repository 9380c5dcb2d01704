#pragma once

// ElidingLabel: a one-line label that cuts a long text with "…" instead of widening its window.
// text() keeps the whole text, and hovering a cut text shows all of it, followed by the label's
// own tooltip when it has one. For names that come from the control tool and may be of any
// length.

#include <QLabel>

namespace quillmar {

class ElidingLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString shownText() const;
};

// A window's status line: an ElidingLabel that assistive tools see as a status bar, named by its
// whole text and described by its tooltip. A change of its text reaches them as a change of its
// name, which is how a screen reader learns that the status changed.
class StatusLineLabel : public ElidingLabel {
    Q_OBJECT
  public:
    explicit StatusLineLabel(QWidget* parent = nullptr);
};

}  // namespace quillmar
