#pragma once
#include "kcogl/KcOglArray.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"

class KcPlStream;

// A recorded piece of drawing: the core shapes a finished plot stream produced, with that
// stream's recenter threshold and snap points. A geometry brush paints with one as its tile.
// Resources compare by their snap points alone.
class KCPLOT_API KcPlResource : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlResource);

public:
    // The recenter threshold of a resource before AddGeometry or a read sets it: the value a
    // plot stream starts with, so that an empty resource and one filled from a stream that was
    // never given a threshold agree.
    static constexpr double DEFAULT_RECENTER_THRESHOLD = 0.0;

    KcPlResource();

    // Takes over a stream's finished drawing: its core shapes move, in order, to the end of
    // the geometry (each keeps its reference count: the stream's reference becomes the
    // resource's, and the stream's list is left empty), the recenter threshold becomes the
    // stream's and the stream's snap points are appended. A null stream, or no memory for the
    // shapes or the points, changes neither the resource nor the stream.
    void AddGeometry(KcPlStream* stream);

    double GetRecenterThreshold() const { return m_recenter_threshold; }
    const KcOglArray2f& GetSnapPoints() const { return m_snap_points; }
    // A shape record that could not be read is held as a null entry in its place.
    KcURefPtrVector<KcPlCoreShape>& GetGeometry() { return m_geometry; }
    const KcURefPtrVector<KcPlCoreShape>& GetGeometry() const { return m_geometry; }

protected:
    // Releases the core shapes.
    ~KcPlResource() override;
    // Equal snap points (as singles: -0 equals 0, a NaN equals nothing); the recenter
    // threshold and the geometry take no part.
    int EqualsImpl(const KcOglNode* other) const override;
    // The recenter threshold as a Float, the snap points as a point array, an Int32 count and
    // each core shape as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    // Shapes read are appended; the list stops at the first stream error, keeping the shapes
    // read before it. A count that cannot fit in what remains fails the record first.
    void ReadContents(KcUReadStream* stream) override;

private:
    double m_recenter_threshold;
    KcOglArray2f m_snap_points;
    KcURefPtrVector<KcPlCoreShape> m_geometry;

    KCPL_FIELDS_DECLARE();
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlResource>;
