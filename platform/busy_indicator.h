#pragma once

// A small spinning busy indicator: a ring of ticks whose bright one goes round while started,
// hidden while stopped. Qt has no such control (a QProgressBar without range is a wide bar).

#include <QWidget>

class QTimer;

namespace quillmar {

class BusyIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    // Shows the indicator and turns it; stop() halts and hides it.
    void start();
    void stop();
    bool isAnimating() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer* timer_ = nullptr;
    int step_ = 0;
};

}  // namespace quillmar
