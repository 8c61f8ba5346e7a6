/*
 * Reads a benchmark run back from JSON text, using Qt's JSON classes, into a SavedRun.
 * parseSavedRun parses the document, checks for a top-level "run" object and a "passes" or
 * "figures" array, and fills in the run information. It then hands each pass's array to
 * readFigures, which reads every figure through readFigure and its readOptional helpers, while
 * readFloors fills in the pass's machine floors. The first pass or figure of the wrong shape ends
 * the read, with nullopt and a message in error.
 */
#include "saved_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace kt::bench
{

namespace
{
// A missing key or a value that is not a string gives an empty string, since QJsonValue::toString
// returns an empty QString for those, so unit, goal and note never fail a figure.
std::string textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

// A number or null (missing counts as null); false when it is something else.
bool readOptional(const QJsonValue &value, std::optional<double> &number)
{
    // The optional is written only when the value is a number, so null or missing leaves it as it
    // was.
    if (value.isDouble())
        number = value.toDouble();
    return value.isDouble() || value.isNull() || value.isUndefined();
}

bool readOptional(const QJsonValue &value, std::optional<bool> &flag)
{
    if (value.isBool())
        flag = value.toBool();
    return value.isBool() || value.isNull() || value.isUndefined();
}

// A figure as formatJson wrote it; false when a field has the wrong type.
bool readFigure(const QJsonObject &object, Figure &figure)
{
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue samples = object.value(QLatin1String("samples"));
    // Only name and samples are required. The four optional fields may be null or absent, but a
    // present value of another type, such as "met": 1, rejects the figure.
    if (!name.isString() || !samples.isArray()
        || !readOptional(object.value(QLatin1String("floor")), figure.floor)
        || !readOptional(object.value(QLatin1String("machine_floor")), figure.machineFloor)
        || !readOptional(object.value(QLatin1String("met")), figure.met)
        || !readOptional(object.value(QLatin1String("met_on_machine")), figure.metOnMachine))
        return false;
    figure.name = name.toString().toStdString();
    figure.unit = textOf(object, "unit");
    figure.goal = textOf(object, "goal");
    figure.machineGoal = textOf(object, "machine_goal");
    figure.note = textOf(object, "note");
    // A single sample that is not a number rejects the whole figure. readFigures then drops it
    // along with the rest of the run.
    for (const QJsonValue &sample : samples.toArray()) {
        if (!sample.isDouble())
            return false;
        figure.samples.push_back(sample.toDouble());
    }
    return true;
}
// The machine's floors as formatJson wrote them; a missing or null one stays unmeasured.
MachineFloors readFloors(const QJsonObject &object)
{
    MachineFloors floors;
    const auto read = [&object](const char *key, double &value) {
        const QJsonValue number = object.value(QLatin1String(key));
        // formatJson writes an unmeasured (non-finite) floor as null, so that floor keeps its
        // default here.
        if (number.isDouble())
            value = number.toDouble();
    };
    read("sleep_ms", floors.sleepMs);
    read("sleep_cpu_ms", floors.sleepCpuMs);
    read("wait_late_ms", floors.waitLateMs);
    read("timer_ms", floors.timerMs);
    read("timer_spread_ms", floors.timerSpreadMs);
    read("poll_wake_ms", floors.pollWakeMs);
    return floors;
}

// A pass's figures; false, with why in error, when one is not a figure the benchmark writes.
bool readFigures(const QJsonArray &array, std::vector<Figure> &figures, std::string &error)
{
    for (const QJsonValue &value : array) {
        Figure figure;
        if (!value.isObject() || !readFigure(value.toObject(), figure)) {
            // The count is one-based: figures already holds the ones read before, so a failing
            // third figure reports "figure 3".
            error = "figure " + std::to_string(figures.size() + 1) + " is not one the "
                    + "benchmark writes";
            return false;
        }
        figures.push_back(std::move(figure));
    }
    return true;
}
} // namespace

std::optional<SavedRun> parseSavedRun(const std::string &json, std::string &error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = "not JSON: " + parseError.errorString().toStdString() + " at byte "
                + std::to_string(parseError.offset);
        return std::nullopt;
    }
    // A top-level array or scalar gives an empty object here, which then fails the "run" check
    // below.
    const QJsonObject top = document.object();
    const QJsonValue run = top.value(QLatin1String("run"));
    const QJsonValue passes = top.value(QLatin1String("passes"));
    const QJsonValue figures = top.value(QLatin1String("figures"));
    // Either array is enough; when both are present, "passes" is the one read.
    if (!run.isObject() || !(passes.isArray() || figures.isArray())) {
        error = "no \"run\" object and \"passes\" array: not a benchmark run";
        return std::nullopt;
    }
    SavedRun saved;
    const QJsonObject info = run.toObject();
    saved.run.date = textOf(info, "date");
    saved.run.commit = textOf(info, "commit");
    saved.run.compiler = textOf(info, "compiler");
    saved.run.qt = textOf(info, "qt");
    saved.run.cpu = textOf(info, "cpu");
    // A missing or non-numeric "cores" reads as 0, and a negative one is clamped to 0 before the
    // unsigned cast, so -4 does not wrap.
    saved.run.cores =
        static_cast<unsigned>(std::max(0, info.value(QLatin1String("cores")).toInt()));
    if (!passes.isArray()) {
        saved.passes.emplace_back();
        if (!readFigures(figures.toArray(), saved.passes.back().figures, error))
            return std::nullopt;
        return saved;
    }
    for (const QJsonValue &value : passes.toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue passFigures = object.value(QLatin1String("figures"));
        // toObject on a non-object gives an empty object, so the isObject test is what rejects
        // such a pass.
        if (!value.isObject() || !passFigures.isArray()) {
            error = "pass " + std::to_string(saved.passes.size() + 1) + " has no figures";
            return std::nullopt;
        }
        Pass pass;
        pass.name = textOf(object, "name");
        // A missing "floors" becomes an empty object, which leaves every floor unmeasured.
        pass.floors = readFloors(object.value(QLatin1String("floors")).toObject());
        if (!readFigures(passFigures.toArray(), pass.figures, error))
            return std::nullopt;
        saved.passes.push_back(std::move(pass));
    }
    return saved;
}

} // namespace kt::bench
