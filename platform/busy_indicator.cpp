/*
 * A twelve-tick spinner that a timer turns, one step every 80 ms; the timer and the widget's
 * visibility are switched together by start() and stop(). The timeout handler advances the step
 * counter and asks for a repaint, and paintEvent reads that counter to pick which tick is drawn
 * opaque.
 */
#include "platform/busy_indicator.h"

#include <QPainter>
#include <QTimer>

namespace quillmar {
namespace {

constexpr int kTicks = 12;
constexpr int kSide = 16;
constexpr int kStepMs = 80;

}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    timer_->setInterval(kStepMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The step wraps from 11 back to 0, so it always names one of the twelve ticks.
        step_ = (step_ + 1) % kTicks;
        update();
    });
    setFixedSize(kSide, kSide);
    // Its place in a row stays taken while hidden, so the text beside it does not jump.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Chargement en cours"));
    hide();
}

void BusyIndicator::start() {
    show();
    timer_->start();
}

void BusyIndicator::stop() {
    timer_->stop();
    hide();
}

bool BusyIndicator::isAnimating() const {
    return timer_->isActive();
}

QSize BusyIndicator::sizeHint() const {
    return {kSide, kSide};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor ink = palette().color(QPalette::WindowText);
    const qreal radius = qMin(width(), height()) / 2.0;
    // With the fixed 16-pixel side the radius is 8, giving a stroke 2 pixels wide; the stroke is
    // never thinner than 1.5.
    QPen pen(ink, qMax<qreal>(1.5, radius / 4.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kTicks; ++i) {
        // The current tick is opaque; the ones behind it fade out.
        const int age = (step_ - i + kTicks) % kTicks;
        QColor tick = ink;
        // Alpha falls linearly from 1 for the current tick to 0.25 for the oldest. With step_ 3,
        // tick 1 has age 2 and alpha 1 - 0.75*2/11 ≈ 0.86, while tick 4 has age 11 and alpha 0.25.
        tick.setAlphaF(1.0 - 0.75 * age / (kTicks - 1.0));
        pen.setColor(tick);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kTicks);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}

}  // namespace quillmar
