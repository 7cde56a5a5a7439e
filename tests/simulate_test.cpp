/*
 * Checks simulate_data on a test fixture: the line announcing the mean number of clones, which
 * cells of the observation table a data set may fill for each data type and clonality, the exact
 * order in which random deviates are consumed, and the fatal messages for bad settings. The
 * Simulation fixture prepares the log-factorial and variable-haplotype tables first. When a
 * scripted source is set, it builds a second Run over the same settings, data, tables and captured
 * output, so only the generator differs.
 */
#include "data/simulate_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/fatal_error.hpp"
#include "support/fixture.hpp"

namespace qrv {
namespace {

using test::Fixture;
using test::ScriptedRandom;

// Starts from the shared defaults and overrides just the four settings these tests vary.
RunSettings settings_for(int data_type, int max_clones, char clonality, char intensity) {
  RunSettings s = test::default_settings();
  s.data_type = data_type;
  s.max_clones = max_clones;
  s.clonality_known = clonality;
  s.simulation_transmission_intensity = intensity;
  return s;
}

// A fixture whose generator can be replaced by a scripted one.
struct Simulation : Fixture {
  explicit Simulation(RunSettings s, std::uint32_t seed = 7) : Fixture(s, seed) {
    // Tables are prepared only for data types 1 to 4, so the data type 5 case reaches
    // simulate_data's own check.
    if (s.data_type >= 1 && s.data_type <= 4) prepare_tables();
  }
  void use(RandomSource& source) { scripted = &source; }
  void simulate(int records) {
    if (scripted == nullptr) {
      simulate_data(run, *data, records);
    } else {
      Run scripted_run{settings, *data, *tables, out, *scripted};
      simulate_data(scripted_run, *data, records);
    }
  }
  // Sums the counts at one clone-number slot over all 27 genotype combinations; observed is
  // indexed [g1][g2][g3][clones].
  int records_at(int slot) const {
    int n = 0;
    for (const auto& plane : data->obs.observed)
      for (const auto& row : plane)
        for (const auto& counts : row) n += counts[static_cast<std::size_t>(slot)];
    return n;
  }
  RandomSource* scripted = nullptr;
};

TEST(SimulateData, AnnouncesTheMeanNumberOfClones) {
  const struct {
    char intensity;
    const char* line;
  } cases[] = {{'L', "simulating a data set with conditional mean of NB distribution of 1.450000\n"},
               {'H', "simulating a data set with conditional mean of NB distribution of 3.250000\n"}};
  // The means fit a low-intensity table of 0.6, 0.35 and 0.05 for one to three clones, cut at
  // max_clones: 0.6 + 0.7 + 0.15 = 1.45 here, and 0.6 + 0.7 = 1.3 when max_clones is 2 in the stop
  // test.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.intensity);
    Simulation s(settings_for(3, 20, 'y', k.intensity));
    s.simulate(50);
    EXPECT_EQ(s.console(), std::string(k.line) + "\ndata set simulated with random variation\n");
    // simulate_data fills the observation cells but leaves total_obs at zero, and nobody is given
    // zero clones.
    EXPECT_EQ(s.data->obs.total_obs, 0);
    EXPECT_EQ(s.records_at(0), 0);
    int records = 0;
    for (int n = 1; n <= 20; ++n) records += s.records_at(n);
    EXPECT_EQ(records, 50);
    EXPECT_EQ(s.records_at(k.intensity == 'L' ? 4 : 7), 0);  // beyond the table
  }
}

// What a data set may hold, over many people.
TEST(SimulateData, RecordsFollowTheDataTypeAndTheCloneNumbers) {
  const struct {
    int data_type;
    char clonality, intensity;
  } cases[] = {{1, 'y', 'H'}, {2, 'y', 'L'}, {3, 'y', 'H'}, {4, 'y', 'H'}, {3, 'n', 'H'}, {1, 'n', 'L'}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "data type " << k.data_type << " clonality " << k.clonality << " intensity "
                                    << k.intensity);
    Simulation s(settings_for(k.data_type, 6, k.clonality, k.intensity));
    s.simulate(400);
    const auto& observed = s.data->obs.observed;
    const auto& variable = s.data->start.variable_haplotype;
    const auto& truth = s.data->sim.true_freq;
    double total = 0.0;
    for (const Haplotype& h : kHaplotypes) {
      total += at(truth, h);
      // Haplotypes marked 'n' for the data type get neither a true nor a drawing frequency.
      if (at(variable, h) == 'n') {
        EXPECT_EQ(at(truth, h), 0.0);
        EXPECT_EQ(at(s.tables->freqs.freq, h), 0.0);
      }
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    int records = 0;
    for (int g1 = 0; g1 < 3; ++g1)
      for (int g2 = 0; g2 < 3; ++g2)
        for (int g3 = 0; g3 < 3; ++g3)
          for (int n = 0; n <= kMaxClonesLimit; ++n) {
            // A locus index of 0 or 2 means every clone showed one allele, and 1 means both
            // alleles were seen, as 000 + 111 giving [1][1][1] in the scripted test shows.
            const int o = observed[g1][g2][g3][n];
            records += o;
            if (o == 0) continue;
            SCOPED_TRACE(testing::Message() << g1 << g2 << g3 << " at " << n);
            // Without known clonality every person is recorded at one clone.
            EXPECT_TRUE(k.clonality == 'y' || n == 1);
            // One clone never looks mixed.
            EXPECT_TRUE(k.clonality == 'n' || n != 1 || (g1 != 1 && g2 != 1 && g3 != 1));
            // Data type 1 varies only the first locus, and type 2 only the first two.
            EXPECT_TRUE(k.data_type != 1 || (g2 == 0 && g3 == 0));
            EXPECT_TRUE(k.data_type != 2 || g3 == 0);
          }
    EXPECT_EQ(records, 400);
  }
}

// Eight deviates for the drawing frequencies, then per person one for the
// number of clones and one per clone for its haplotype.
TEST(SimulateData, DrawsInTheOrderOfPeopleAndTheirClones) {
  // Equal deviates give every haplotype 1/8; cumulative sums of eighths are exact.
  std::vector<int> draws(8, 4096);
  // Maps u to the integer out of 32768 that the scripted source replays, so 4096 stands for 1/8.
  const auto deviate = [](double u) { return static_cast<int>(u * 32768.0 + 0.5); };
  draws.insert(draws.end(), {
                                deviate(0.7),   // person 1: 0.6 < u <= 0.95, two clones
                                deviate(0.0),   // its first clone: 000
                                deviate(0.9),   // its second clone: 111
                                deviate(0.1),   // person 2: one clone
                                deviate(0.3),   // 0.25 < u <= 0.375: 010
                                deviate(0.96),  // person 3: three clones
                                deviate(0.2),   // 001
                                deviate(0.55),  // 100
                                deviate(0.6),   // 100
                            });
  ScriptedRandom scripted(draws);
  Simulation s(settings_for(3, 3, 'y', 'L'));
  s.use(scripted);
  s.simulate(3);
  // All 17 deviates are used, 8 + (1 + 2) + (1 + 1) + (1 + 3), and no more.
  EXPECT_EQ(scripted.draws(), draws.size());
  Observations expected;
  expected.observed[1][1][1][2] = 1;  // 000 + 111
  expected.observed[0][2][0][1] = 1;  // 010
  // Locus one sees alleles 0 and 1, so it is mixed; locus two sees only 0, and locus three sees 0
  // and 1.
  expected.observed[1][0][1][3] = 1;  // 001 + 100 + 100
  EXPECT_EQ(s.data->obs.observed, expected.observed);
  // True frequencies are shares of the six drawn clones, so 100, drawn twice, gets 2/6.
  PerHaplotype<double> truth{};
  truth[0][0][0] = 1.0 / 6;
  truth[1][1][1] = 1.0 / 6;
  truth[0][1][0] = 1.0 / 6;
  truth[0][0][1] = 1.0 / 6;
  truth[1][0][0] = 2.0 / 6;
  for (const Haplotype& h : kHaplotypes) EXPECT_DOUBLE_EQ(at(s.data->sim.true_freq, h), at(truth, h));
  // The drawing frequencies taken from eight equal deviates stay at 1/8 each.
  for (const Haplotype& h : kHaplotypes) EXPECT_EQ(at(s.tables->freqs.freq, h), 0.125);
}

TEST(SimulateData, StopsWithTheirMessages) {
  {
    SCOPED_TRACE("max_clones below the low-intensity table");
    // 0.96 lies beyond 0.6 + 0.35 = 0.95, the mass of one and two clones.
    ScriptedRandom scripted({4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 31457});
    Simulation s(settings_for(3, 2, 'y', 'L'));
    s.use(scripted);
    try {
      s.simulate(5);
      ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "error simulating data set..number of clones not found\n");
    }
    // The announcement is printed before the stop, with the mean of the table cut at two clones.
    EXPECT_EQ(s.console(), "simulating a data set with conditional mean of NB distribution of 1.300000\n");
  }
  {
    SCOPED_TRACE("intensity");
    // Lowercase 'h' is refused, because the intensity check is case-sensitive.
    Simulation s(settings_for(3, 3, 'y', 'h'));
    try {
      s.simulate(5);
      ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Error from function simulate_data, variable simulation_transmission_intensity must be either 'H' "
                "or 'L'\n\n");
    }
  }
  {
    SCOPED_TRACE("data type");
    Simulation s(settings_for(5, 3, 'y', 'H'));
    try {
      s.simulate(5);
      ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "ERROR in simulate_data....  data_type must have a value between 1 and 4\n");
    }
  }
}

}  // namespace
}  // namespace qrv
