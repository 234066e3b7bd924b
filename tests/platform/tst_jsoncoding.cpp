#include "platform/JsonCoding.h"

#include <QTest>

#include <limits>

using namespace pendra;

namespace {

struct Point {
    qint64 x = 0;
    std::optional<double> y;

    bool operator==(const Point&) const = default;
    static constexpr auto jsonFields = jsonRecord("Point", jsonField("x", &Point::x), jsonField("y", &Point::y));
};

struct Shape {
    QString name;
    bool closed = false;
    std::optional<QString> note;
    QList<Point> points;
    std::optional<Point> origin;
    std::optional<QList<qint64>> tags;

    bool operator==(const Shape&) const = default;
    static constexpr auto jsonFields = jsonRecord("Shape", jsonField("name", &Shape::name),
        jsonField("closed", &Shape::closed), jsonField("note", &Shape::note), jsonField("points", &Shape::points),
        jsonField("origin", &Shape::origin), jsonField("tags", &Shape::tags));
};

QStringList keysOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object().keys();
}

} // namespace

class TestJsonCoding : public QObject {
    Q_OBJECT
private slots:
    void decodingNamesTheFirstFault_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");

        QTest::newRow("required missing") << QByteArray(R"({"closed":true,"points":[]})") << int(JsonError::keyNotFound)
                                          << R"(Shape: required key "name" is missing)";
        QTest::newRow("required null") << QByteArray(R"({"name":null,"closed":true,"points":[]})")
                                       << int(JsonError::valueNotFound) << R"(Shape: required key "name" is null)";
        QTest::newRow("text of another type")
            << QByteArray(R"({"name":5,"closed":true,"points":[]})") << int(JsonError::typeMismatch)
            << "Shape.name: expected a string, found a number";
        QTest::newRow("boolean as text") << QByteArray(R"({"name":"n","closed":"yes","points":[]})")
                                         << int(JsonError::typeMismatch)
                                         << "Shape.closed: expected a boolean, found a string";
        QTest::newRow("first fault in table order")
            << QByteArray(R"({"closed":"yes","points":{}})") << int(JsonError::keyNotFound)
            << R"(Shape: required key "name" is missing)";
        QTest::newRow("optional present but mistyped")
            << QByteArray(R"({"name":"n","closed":true,"points":[],"note":3})") << int(JsonError::typeMismatch)
            << "Shape.note: expected a string, found a number";
        QTest::newRow("list that is not an array")
            << QByteArray(R"({"name":"n","closed":true,"points":{}})") << int(JsonError::typeMismatch)
            << "Shape.points: expected an array, found an object";
        QTest::newRow("fault inside a listed record")
            << QByteArray(R"({"name":"n","closed":true,"points":[{"x":1},{"x":"2"}]})") << int(JsonError::typeMismatch)
            << "Shape.points[1].x: expected an integer, found a string";
        QTest::newRow("fraction for a whole number")
            << QByteArray(R"({"name":"n","closed":true,"points":[{"x":1.5}]})") << int(JsonError::typeMismatch)
            << "Shape.points[0].x: 1.5 is not a 64-bit integer";
        QTest::newRow("whole number beyond 64 bits")
            << QByteArray(R"({"name":"n","closed":true,"points":[{"x":1e30}]})") << int(JsonError::typeMismatch)
            << "Shape.points[0].x: 1e+30 is not a 64-bit integer";
        QTest::newRow("nested record without its required key")
            << QByteArray(R"({"name":"n","closed":true,"points":[],"origin":{"y":1}})") << int(JsonError::keyNotFound)
            << R"(Shape.origin: required key "x" is missing)";
        QTest::newRow("nested record that is not an object")
            << QByteArray(R"({"name":"n","closed":true,"points":[],"origin":"0,0"})") << int(JsonError::typeMismatch)
            << "Shape.origin: expected an object, found a string";
        QTest::newRow("null inside an optional list")
            << QByteArray(R"({"name":"n","closed":true,"points":[],"tags":[1,null]})") << int(JsonError::typeMismatch)
            << "Shape.tags[1]: expected an integer, found null";
        QTest::newRow("top level not an object")
            << QByteArray("[1]") << int(JsonError::typeMismatch) << "Shape: expected an object, found an array";
        QTest::newRow("not JSON") << QByteArray("{\"name\":") << int(JsonError::dataCorrupted)
                                  << "The data is not valid JSON (unterminated object at offset 8).";
    }
    void decodingNamesTheFirstFault()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, code);
        QFETCH(QString, description);
        const auto decoded = decodeJson<Shape>(json);
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().domain(), JsonError::kDecodingErrorDomain);
        QCOMPARE(decoded.error().code(), code);
        QCOMPARE(decoded.error().localizedDescription(), description);
    }

    void optionalKeysMissingOrNullReadAsAbsentAndAreLeftOut()
    {
        const auto decoded = decodeJson<Shape>(
            R"({"name":"n","closed":false,"points":[{"x":1,"y":null}],"note":null,"origin":null,"unknown":{"a":1}})");
        QVERIFY2(decoded, qPrintable(decoded ? QString() : decoded.error().localizedDescription()));
        QCOMPARE(
            *decoded, (Shape { "n", false, std::nullopt, { Point { 1, std::nullopt } }, std::nullopt, std::nullopt }));
        const auto encoded = encodeJson(*decoded);
        QVERIFY(encoded);
        QCOMPARE(keysOf(*encoded), (QStringList { "closed", "name", "points" }));
        QCOMPARE(*encoded, QByteArray(R"({"closed":false,"name":"n","points":[{"x":1}]})"));
    }

    void everyValueSurvivesARoundTrip()
    {
        const Shape shape { QStringLiteral("ünï \"quoted\""), true, QString(),
            { Point { std::numeric_limits<qint64>::min(), -0.25 }, Point { 9007199254740993, 1e-300 } },
            Point { 0, 0.0 }, QList<qint64> { 1, -2, std::numeric_limits<qint64>::max() } };
        const auto encoded = encodeJson(shape);
        QVERIFY(encoded);
        const auto decoded = decodeJson<Shape>(*encoded);
        QVERIFY2(decoded, qPrintable(decoded ? QString() : decoded.error().localizedDescription()));
        QCOMPARE(*decoded, shape);
        // Present but empty is kept apart from absent.
        QVERIFY(decoded->note && decoded->note->isEmpty());
    }

    void listsOfRecordsAtTheTop()
    {
        const QList<Point> points { Point { 1, 0.5 }, Point { 2, std::nullopt } };
        const auto encoded = encodeJsonArray(points);
        QVERIFY(encoded);
        QCOMPARE(*encoded, QByteArray(R"([{"x":1,"y":0.5},{"x":2}])"));
        QCOMPARE(decodeJsonArray<Point>(*encoded).value(), points);

        const auto faulty = decodeJsonArray<Point>(R"([{"x":1},{"y":2}])");
        QVERIFY(!faulty);
        QCOMPARE(faulty.error().localizedDescription(), QStringLiteral(R"([1]: required key "x" is missing)"));
        QCOMPARE(decodeJsonArray<Point>(R"({"x":1})").error().localizedDescription(),
            QStringLiteral("(root): expected an array, found an object"));
    }

    void nonFiniteNumbersFailTheWholeRecord_data()
    {
        QTest::addColumn<double>("y");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteNumbersFailTheWholeRecord()
    {
        QFETCH(double, y);
        const Shape shape { "n", false, std::nullopt, { Point { 1, 2.0 }, Point { 2, y } }, std::nullopt,
            std::nullopt };
        const auto encoded = encodeJson(shape);
        QVERIFY(!encoded);
        QCOMPARE(encoded.error().domain(), JsonError::kEncodingErrorDomain);
        QCOMPARE(encoded.error().code(), int(JsonError::invalidValue));
        QCOMPARE(encoded.error().localizedDescription(), QStringLiteral(R"(Point: "y" is not a finite number)"));
        QVERIFY(!encodeJsonArray(shape.points));
    }
};

QTEST_GUILESS_MAIN(TestJsonCoding)
#include "tst_jsoncoding.moc"
