#pragma once
// The time entry: a date/time field with enforced limits, an Enter-to-next-control mode and
// number and text conversions (the readers and formats are in DateTimeText).

#include <QDateTimeEdit>
#include <QString>
#include <cstdint>

#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "timeentry/DateTimeText.h"

// A value the date/time field refuses.
class EDateTimeError : public Exception {
public:
    using Exception::Exception;
};

// ---- The time entry control ---------------------------------------------------------------

class TDateTimeEdit : public QDateTimeEdit, public TComponentBase {
    Q_OBJECT
    Q_PROPERTY(QString CustomFormat READ CustomFormat WRITE SetCustomFormat)
    Q_PROPERTY(TDateTimeEditModes EditModes READ EditModes WRITE SetEditModes)
    Q_PROPERTY(double MaxDate READ MaxDate WRITE SetMaxDate)
    Q_PROPERTY(double MinDate READ MinDate WRITE SetMinDate)
    Q_PROPERTY(double MaxTime READ MaxTime WRITE SetMaxTime)
    Q_PROPERTY(double MinTime READ MinTime WRITE SetMinTime)
    Q_PROPERTY(double Date READ Date WRITE SetDate)
    Q_PROPERTY(double Time READ Time WRITE SetTime)
    Q_PROPERTY(TImeMode ImeMode READ ImeMode WRITE SetImeMode)
    Q_PROPERTY(TDTDateMode DateMode READ DateMode WRITE SetDateMode)
    Q_PROPERTY(TDateTimeKind Kind READ Kind WRITE SetKind)
    // What assistive technology reads and sets (Qt's spin-box accessible reads these names):
    // the time of day in seconds within the time limits, or the day number within the date
    // limits.
    Q_PROPERTY(int value READ AccessibleValue WRITE SetAccessibleValue)
    Q_PROPERTY(int minimum READ AccessibleMinimum)
    Q_PROPERTY(int maximum READ AccessibleMaximum)
    Q_PROPERTY(int stepSize READ AccessibleStepSize)

public:
    enum TDateTimeKind { dtkDate, dtkTime };
    Q_ENUM(TDateTimeKind)
    enum TDTDateMode { dmComboBox, dmUpDown };
    Q_ENUM(TDTDateMode)
    enum TImeMode { imDisable, imClose, imOpen, imDontCare };
    Q_ENUM(TImeMode)
    enum TDateTimeEditMode { dmEnterNext = 0x1 };
    Q_DECLARE_FLAGS(TDateTimeEditModes, TDateTimeEditMode)
    Q_FLAG(TDateTimeEditModes)

    explicit TDateTimeEdit(QWidget* parent = nullptr);
    ~TDateTimeEdit() override;

    // The display format, in Qt's date-time format letters; empty shows the kind's default.
    // It is applied once, when it changes.
    QString CustomFormat() const { return customFormat_; }
    void SetCustomFormat(const QString& format);

    TDateTimeEditModes EditModes() const { return editModes_; }
    void SetEditModes(TDateTimeEditModes modes);

    // Date limits: only the day counts; 0 means no limit, and writing day 0 removes one.
    TDateTime MaxDate() const;
    void SetMaxDate(TDateTime value);
    TDateTime MinDate() const;
    void SetMinDate(TDateTime value);
    // Time limits: only the time of day counts; 00:00:00 is a real limit.
    TDateTime MaxTime() const { return maxTime_; }
    void SetMaxTime(TDateTime value);
    TDateTime MinTime() const { return minTime_; }
    void SetMinTime(TDateTime value);

    // The whole value. Throws EDateTimeError for exactly 0 (1899-12-30 00:00:00.000) and
    // EConvertError for a day outside the years 1 to 9999; the value stays as it was.
    TDateTime DateTime() const;
    void SetDateTime(TDateTime value);
    // The day; writing keeps the time of day.
    TDateTime Date() const;
    void SetDate(TDateTime value);
    // The time of day; writing keeps the day.
    TDateTime Time() const;
    void SetTime(TDateTime value);

    TImeMode ImeMode() const { return imeMode_; }
    void SetImeMode(TImeMode mode);
    TDTDateMode DateMode() const { return dateMode_; }
    void SetDateMode(TDTDateMode mode);
    // Changing the kind shows the new kind's default format.
    TDateTimeKind Kind() const { return kind_; }
    void SetKind(TDateTimeKind kind);

    // Raised once for every change the user makes, with the user's value, before the
    // value is brought back within the limits.
    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

    // The value as numbers and texts.
    virtual int32_t GetDateNum();
    virtual int32_t GetSeconds();
    virtual QString GetLocaleText();
    virtual QString GetDateText();
    virtual QString GetTimeText();
    virtual void SetDateNum(int32_t day);
    virtual void SetSeconds(int32_t seconds);
    virtual void SetLocaleText(const QString& text);
    virtual void SetDateText(const QString& text);
    virtual void SetTimeText(const QString& text);

    void Loaded() override;

    // The value as assistive technology sees it. A value set this way counts as the user's:
    // it is reported like one, brought within the limits first.
    int AccessibleValue() const;
    void SetAccessibleValue(int value);
    int AccessibleMinimum() const;
    int AccessibleMaximum() const;
    int AccessibleStepSize() const { return 1; }

signals:
    // The same moment as OnChange.
    void Changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PickerChanged();
    void Correct();
    // Sets the field without raising the change event.
    void SetPickerValue(int64_t day, int64_t ms);
    void ApplyFormat(const QString& format);
    QString DefaultFormat() const;

    QString customFormat_;
    TDateTimeEditModes editModes_;
    TDateTime maxDate_ = 0;
    TDateTime minDate_ = 0;
    TDateTime maxTime_ = MaxTimeOfDay;
    TDateTime minTime_ = 0;
    TImeMode imeMode_ = imDontCare;
    TDTDateMode dateMode_ = dmComboBox;
    TDateTimeKind kind_ = dtkDate;
    TNotifyEvent onChange_;
    QDateTime shown_;  // the value last taken, to tell real changes
    bool updating_ = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TDateTimeEdit::TDateTimeEditModes)

// The time entry: a TDateTimeEdit that shows and edits the time of day.
class TTimeEdit : public TDateTimeEdit {
    Q_OBJECT

public:
    explicit TTimeEdit(QWidget* parent = nullptr);
    ~TTimeEdit() override;
};
