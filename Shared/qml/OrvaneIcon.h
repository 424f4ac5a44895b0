#pragma once
// One of the project's own monochrome SVG icons, drawn as a template: its
// shape filled with `color` (black in the file is ink, white cuts a hole).
// Names are the files under resources/icons without ".svg" (menubar, mic,
// mic-slash, mic-plus, warning, checkmark).

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class OrvaneIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit OrvaneIcon(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

    // The icon at a pixel size, tinted; null for an unknown name.
    static QImage render(const QString& name, const QSize& pixels, const QColor& color);

signals:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::white;
    QImage m_cache;
};
