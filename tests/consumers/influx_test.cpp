// InfluxDB 1.x takes line protocol as the Influx flavour writes it and gives back the tags,
// the fields with their types, and the values; a malformed line is answered with 400.
#include <gtest/gtest.h>

#include "consumers.hpp"

namespace pelorin::consumers {
namespace {

// Four lines go in with one write: three to the measurement pelorin and one to pelorin_scan, each
// read back with its own query. The write is asserted, because after a refusal the comparisons
// below would only repeat that failure.
TEST(InfluxTest, WrittenLinesComeBackWithTagsTypedFieldsAndValues) {
    InfluxDaemon influx;
    influx.create_database("pelorin");
    std::string answer;
    ASSERT_EQ(influx.write("pelorin",
                           "pelorin,profile=P,address=MW10,channel=Tank\\ level,unit=l value=1200,"
                           "read_ok=true\n"
                           "pelorin,profile=P,address=DB1.DBD4,channel=Flow\\,in\\=out,unit=m3/h "
                           "value=-0.125,read_ok=true\n"
                           "pelorin,profile=P,address=MW12,channel=Pump read_ok=false\n"
                           "pelorin_scan,profile=P up=true,duration=0.012,errors=1i\n",
                           &answer),
              204)
        << answer;

    // Keys the points by their address tag, so the comparison does not depend on the order the
    // query returns them in. A point without the tag lands under the empty key, and a later point
    // with the same address replaces the earlier one.
    const auto by_address = [](const std::vector<InfluxPoint>& points) {
        std::map<std::string, InfluxPoint> found;
        for (const InfluxPoint& p : points)
            found[p.tags.count("address") ? p.tags.at("address") : ""] = p;
        return found;
    };
    const auto channels = by_address(influx.select_all("pelorin", "pelorin"));
    ASSERT_EQ(channels.size(), 3u);
    using Tags = std::map<std::string, std::string>;
    using Fields = std::map<std::string, InfluxField>;
    const struct {
        std::string address;
        Tags tags;
        Fields fields;
    } expected[] = {
        {"MW10",
         {{"profile", "P"}, {"address", "MW10"}, {"channel", "Tank level"}, {"unit", "l"}},
         {{"value", {"float", "1200"}}, {"read_ok", {"boolean", "true"}}}},
        {"DB1.DBD4",
         {{"profile", "P"}, {"address", "DB1.DBD4"}, {"channel", "Flow,in=out"}, {"unit", "m3/h"}},
         {{"value", {"float", "-0.125"}}, {"read_ok", {"boolean", "true"}}}},
        {"MW12",
         {{"profile", "P"}, {"address", "MW12"}, {"channel", "Pump"}},
         {{"read_ok", {"boolean", "false"}}}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.address);
        // Asserted first because at() throws on a missing key.
        ASSERT_EQ(channels.count(e.address), 1u);
        // Whole maps are compared, so an extra tag fails as well as a missing one.
        EXPECT_EQ(channels.at(e.address).tags, e.tags);
        EXPECT_EQ(channels.at(e.address).fields, e.fields);
    }

    const auto scans = influx.select_all("pelorin", "pelorin_scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].tags, (Tags{{"profile", "P"}}));
    // The suffix decides the type: "1i" is stored as an integer, while a bare number such as
    // 0.012, or 1200 above, is a float.
    EXPECT_EQ(scans[0].fields, (Fields{{"up", {"boolean", "true"}},
                                       {"duration", {"float", "0.012"}},
                                       {"errors", {"integer", "1"}}}));
}

// For each line the test checks the status, the parser's message and that nothing was kept.
TEST(InfluxTest, MalformedLinesAreRefusedAndNotStored) {
    const struct {
        const char* fault;
        const char* line;
    } cases[] = {
        {"CR LF line end", "pelorin_scan,profile=P up=true,duration=0.012,errors=0i\r\n"},
        {"unescaped blank in a tag", "pelorin,profile=P,channel=Tank level value=1200\n"},
        {"bare word as a field value", "pelorin,profile=P value=high\n"},
        {"no field", "pelorin,profile=P\n"},
    };
    InfluxDaemon influx;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets its own database, refused1 to refused4, so a point stored by one case
        // cannot show up in the check of another.
        const std::string database = "refused" + std::to_string(++n);
        influx.create_database(database);
        std::string answer;
        EXPECT_EQ(influx.write(database, c.line, &answer), 400);
        EXPECT_NE(answer.find("unable to parse"), std::string::npos) << answer;
        // Both measurements are queried for every case, since the CR LF line names pelorin_scan
        // and the others pelorin.
        EXPECT_TRUE(influx.select_all(database, "pelorin").empty());
        EXPECT_TRUE(influx.select_all(database, "pelorin_scan").empty());
    }
}

}  // namespace
}  // namespace pelorin::consumers
