#pragma once

// ElidingLabel: a one-line label that cuts a long text with "…" instead of widening its window.
// text() keeps the whole text, and hovering a cut text shows all of it. For names that come from
// the control tool and may be of any length.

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

}  // namespace quillmar
