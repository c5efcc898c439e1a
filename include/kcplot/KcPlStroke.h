#pragma once
#include "kcogl/KcOglArray.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"

class KcUFloatVector;

// How the outline of a path is drawn: its brush, thickness (one value or a list of
// offset-thickness entries), caps, joins, and either a dash pattern or a named line pattern.
//
// Dash patterns and offset thicknesses are built with begin / pairs / end calls whose state is
// class-wide within a thread: one edit of one kind at a time on each thread, collected in that
// thread's scratch buffer, and committed to the stroke on which the end call is made. An edit
// opened on one thread is invisible to every other, so documents built on separate threads
// never meet in it. (The buffer is released by the thread's exit and, for the thread that
// makes it, by the last Terminate.) A dash pattern and a
// non-zero line pattern exclude each other: whichever is set first blocks the other. Calls
// whose conditions do not hold are ignored and change nothing.
class KCPLOT_API KcPlStroke : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlStroke);

public:
    KcPlStroke() {}

    // The new brush (if any) gains a reference, the old one (if any) is released.
    void SetBrush(KcPlBrush* brush) { m_brush = brush; }
    const KcPlBrush* GetBrush() const { return m_brush.GetPtr(); }

    void SetDashOffset(double offset) { m_dash_offset = offset; }
    double GetDashOffset() const { return m_dash_offset; }

    // A cap outside 0..3 is ignored: it would spill into the neighbouring caps.
    void SetStartCap(KtPlotStrokeCap cap) { SetCap(kStartCapShift, cap); }
    KtPlotStrokeCap GetStartCap() const { return GetCap(kStartCapShift); }
    void SetEndCap(KtPlotStrokeCap cap) { SetCap(kEndCapShift, cap); }
    KtPlotStrokeCap GetEndCap() const { return GetCap(kEndCapShift); }
    void SetDashStartCap(KtPlotStrokeCap cap) { SetCap(kDashStartCapShift, cap); }
    KtPlotStrokeCap GetDashStartCap() const { return GetCap(kDashStartCapShift); }
    void SetDashEndCap(KtPlotStrokeCap cap) { SetCap(kDashEndCapShift, cap); }
    KtPlotStrokeCap GetDashEndCap() const { return GetCap(kDashEndCapShift); }
    // The four caps as stored and persisted: bits 0-1 dash end, 2-3 dash start, 4-5 end,
    // 6-7 start.
    unsigned char GetPackedCaps() const { return m_caps; }

    // A value outside 0..255 is ignored.
    void SetJoinStyle(KtPlotStrokeJoin join);
    KtPlotStrokeJoin GetJoinStyle() const { return static_cast<KtPlotStrokeJoin>(m_join_style); }
    void SetJoinMiterLimit(double limit) { m_join_miter_limit = limit; }
    double GetJoinMiterLimit() const { return m_join_miter_limit; }
    void SetJoinMiterAngle(double angle) { m_join_miter_angle = angle; }
    double GetJoinMiterAngle() const { return m_join_miter_angle; }
    // The thickness used while no offset-thickness list is set.
    void SetConsistentThickness(double thickness) { m_consistent_thickness = thickness; }
    double GetConsistentThickness() const { return m_consistent_thickness; }
    void SetAdaptivePatterns(bool adaptive) { m_adaptive_patterns = adaptive; }
    bool GetAdaptivePatterns() const { return m_adaptive_patterns; }

    // Both take effect only while no edit of either kind is open on this thread and this stroke has
    // no dash pattern; a value outside 0..255 is ignored.
    void SetLinePattern(KtPlotLinePattern pattern);
    KtPlotLinePattern GetLinePattern() const
    {
        return static_cast<KtPlotLinePattern>(m_line_pattern);
    }
    void SetLinePatternScale(double scale);
    double GetLinePatternScale() const { return m_line_pattern_scale; }

    // Opens a dash-pattern edit when no edit is open, this stroke has no dash pattern and its
    // line pattern is 0.
    void DashPatternBegin();
    // Adds one (dash length, gap length) entry to the open dash-pattern edit; this stroke's
    // line pattern must be 0.
    void DashPatternGapPair(double dash, double gap);
    // Commits the open dash-pattern edit to this stroke, whichever stroke opened it, when its
    // line pattern is 0 and it has no dash pattern yet, and closes the edit.
    void DashPatternEnd();
    // One (dash, gap) element per entry, in single precision.
    const KcOglArray2f& GetDashPattern() const { return m_dash_pattern; }

    // Opens an offset-thickness edit when no edit is open and this stroke has no
    // offset-thickness list. The line pattern plays no part.
    void OffsetThicknessBegin();
    // Adds one entry of two values, in call order, to the open offset-thickness edit.
    void OffsetThicknessFactor(double first, double second);
    // Commits the open offset-thickness edit to this stroke, whichever stroke opened it, when
    // it has no offset-thickness list yet, and closes the edit.
    void OffsetThicknessEnd();
    const KcOglArray2f& GetVariableThickness() const { return m_variable_thickness; }
    bool GetIsThicknessVariable() const { return m_variable_thickness.GetNum() > 0; }

    // Field by field, the brushes by identity first and then by content.
    bool operator==(const KcPlStroke& other) const { return EqualsImpl(&other) != 0; }
    bool operator!=(const KcPlStroke& other) const { return EqualsImpl(&other) == 0; }
    // What owners of a stroke compare with; null or a node of another class is unequal.
    virtual int Equals(const KcOglNode* other) const;

protected:
    ~KcPlStroke() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // Brush record, caps, join style and line pattern as Nat8, dash offset, miter limit,
    // miter angle and consistent thickness as Float, the dash pattern and the offset
    // thicknesses as point arrays, adaptive patterns as Boolean, line pattern scale as Float.
    void WriteContents(KcUWriteStream* stream) const override;
    // Reads straight into this stroke's own fields: the class-wide edit state is not touched.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlStroke(const KcPlStroke&) = delete;
    KcPlStroke& operator=(const KcPlStroke&) = delete;

    static constexpr int kDashEndCapShift = 0;
    static constexpr int kDashStartCapShift = 2;
    static constexpr int kEndCapShift = 4;
    static constexpr int kStartCapShift = 6;
    void SetCap(int shift, KtPlotStrokeCap cap);
    KtPlotStrokeCap GetCap(int shift) const
    {
        return static_cast<KtPlotStrokeCap>((m_caps >> shift) & 3);
    }
    // True while no edit is open on this thread and nothing is collected.
    static bool IsEditIdle();
    // Commit helpers: an even number of collected values becomes that many halves of pairs.
    void SetDashPattern(const KcUFloatVector& values);
    void SetVariableThickness(const KcUFloatVector& values);

    KcUAutoRefPtr<KcPlBrush> m_brush;
    unsigned char m_caps = 0;
    unsigned char m_join_style = 0;
    unsigned char m_line_pattern = 0;
    bool m_adaptive_patterns = false;
    double m_dash_offset = 0.0;
    double m_join_miter_limit = 0.0;
    double m_join_miter_angle = 0.17453294; // about 10 degrees
    double m_consistent_thickness = 0.0;
    KcOglArray2f m_dash_pattern;
    KcOglArray2f m_variable_thickness;
    double m_line_pattern_scale = 0.0;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlStroke>;
