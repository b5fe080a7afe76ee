// The club's announced sprint themes as the program ships them. One year's themes serve every
// year through the look-up's fallback to the same month of the nearest year.
#include "themes/registry.h"

namespace velt::themes {

namespace {

// The text is a raw string, so a backslash reaches the JSON parser unchanged: \" in a hint is a
// JSON escape. Parse takes the text as a whole, so one value of the wrong kind anywhere rejects
// both events. VELT-ZAV holds all twelve months of 2026, so a well-formed month key finds a theme:
// "2031-03" falls back to "2026-03". VELT-VQP holds June alone, so "2027-06" finds its theme and
// "2027-05" finds none. The order of the months has no effect, since they are read into a sorted
// map. A month may carry rules, a self-score or both, as "2026-08" and "2026-11" show.
constexpr std::string_view kBuiltin = R"json({
  "schemaVersion": 1,
  "VELT-ZAV": {
    "2026-01": {
      "name": "Winter Bands",
      "source": "https://velt.example/sprints/themes/zav-2026-01",
      "capturedAt": "2026-06-16",
      "hint": "Every QSO on 160 m or 80 m earns 5 bonus points, once per station and band. No comment marker is needed.",
      "points": [
        {"type": "band", "label": "Winter bands", "points": 5, "dedup": "perBand", "bands": ["160M", "80M"]}
      ]
    },
    "2026-02": {
      "name": "Boat Anchors",
      "source": "https://velt.example/sprints/themes/zav-2026-02",
      "capturedAt": "2026-06-16",
      "hint": "Log the number of tubes in the other station's transmitter as \"/NN\" or \"NN tubes\" in the comment. The tube counts are added up, once per station and band.",
      "points": [
        {"type": "commentToken", "shape": "numeric", "label": "Tubes", "dedup": "perBand", "keywords": ["tube", "tubes"]}
      ]
    },
    "2026-03": {
      "name": "Bug/Cootie",
      "source": "https://velt.example/sprints/themes/zav-2026-03",
      "capturedAt": "2026-06-16",
      "hint": "Log \"/b\" or \"/bug\" when the other station sends with a bug, and \"/ss\", \"/sideswiper\" or \"/cootie\" for a sideswiper. Each is worth 5 points, once per station and band.",
      "points": [
        {"type": "marker", "label": "Bug/Cootie", "points": 5, "dedup": "perBand",
         "markers": ["/b", "/bug", "/ss", "/sideswiper", "/cootie"]}
      ]
    },
    "2026-04": {
      "name": "Easter Egg Hunt",
      "source": "https://velt.example/sprints/themes/zav-2026-04",
      "capturedAt": "2026-06-16",
      "hint": "Log \"/egg\" when you work an egg station and \"/peter\" or \"/rabbit\" when you find the rabbit. Each is worth 5 points, once per station and band.",
      "points": [
        {"type": "marker", "label": "Eggs", "points": 5, "dedup": "perBand", "markers": ["/egg"]},
        {"type": "marker", "label": "Peter Rabbit", "points": 5, "dedup": "perBand", "markers": ["/peter", "/rabbit"]}
      ]
    },
    "2026-05": {
      "name": "First-Year Members",
      "source": "https://velt.example/sprints/themes/zav-2026-05",
      "capturedAt": "2026-06-16",
      "hint": "Scored from the member number: every first-year member (joined in 2006, VELT number below 2546) earns 5 points, once per station and band.",
      "points": [
        {"type": "memberAttr", "label": "First-year members", "points": 5, "dedup": "perBand", "attr": "firstYear"}
      ]
    },
    "2026-06": {
      "name": "Old Timers and Summer Bands",
      "source": "https://velt.example/sprints/themes/zav-2026-06",
      "capturedAt": "2026-06-16",
      "hint": "Log an old timer's years licensed as \"/NN\" or \"NN years\"; the years are added up. Every QSO on 15, 10 or 6 m earns 5 more points, once per station and band.",
      "points": [
        {"type": "commentToken", "shape": "numeric", "label": "Years licensed", "dedup": "perBand",
         "keywords": ["year", "years", "yr", "yrs"]},
        {"type": "band", "label": "Summer bands", "points": 5, "dedup": "perBand", "bands": ["15M", "10M", "6M"]}
      ]
    },
    "2026-08": {
      "name": "Home Brew Key",
      "source": "https://velt.example/sprints/themes/zav-2026-08",
      "capturedAt": "2026-06-16",
      "hint": "Every QSO you make with a home-brew key is worth 5 points, once per station and band. Enter their number on the club's submission page.",
      "selfScore": {"label": "QSOs made with a home-brew key", "points": 5, "mode": "count"}
    },
    "2026-09": {
      "name": "Club Calls",
      "source": "https://velt.example/sprints/themes/zav-2026-09",
      "capturedAt": "2026-06-16",
      "hint": "Log \"/arc\" or \"/club\" when you work a club call. Each is worth 5 points, once per station and band.",
      "points": [
        {"type": "marker", "label": "Club calls", "points": 5, "dedup": "perBand", "markers": ["/arc", "/club"]}
      ]
    },
    "2026-10": {
      "name": "Quiver Award",
      "source": "https://velt.example/sprints/themes/zav-2026-10",
      "capturedAt": "2026-06-16",
      "hint": "Log \"/QVR\" when you work a station that holds the QVR award. Each is worth 5 points, once per station and band.",
      "points": [
        {"type": "marker", "label": "QVR", "points": 5, "dedup": "perBand", "markers": ["/QVR"]}
      ]
    },
    "2026-11": {
      "name": "Veterans",
      "source": "https://velt.example/sprints/themes/zav-2026-11",
      "capturedAt": "2026-06-16",
      "hint": "Log the years of service a veteran sends as \"/NN\" or \"NN years\"; the years are added up. If you are a veteran yourself, tick the box on the club's submission page for 5 points per QSO.",
      "selfScore": {"label": "I am a veteran (5 points per QSO)", "points": 5, "mode": "flag"},
      "points": [
        {"type": "commentToken", "shape": "numeric", "label": "Years served", "dedup": "perBand",
         "keywords": ["year", "years", "yr", "yrs", "vet", "veteran", "service", "svc"]}
      ]
    },
    "2026-07": {
      "name": "13 Colonies",
      "source": "https://velt.example/sprints/themes/zav-2026-07",
      "capturedAt": "2026-06-16",
      "hint": "Scored from the other station's SPC: each of the thirteen colony states, England and France is worth 5 points once. Working all 15 earns a 100-point sweep bonus.",
      "points": [
        {"type": "spcSet", "label": "Colonies", "points": 5, "dedup": "perSpc", "sweepBonus": 100,
         "spcs": ["GA", "SC", "NC", "VA", "MD", "PA", "DE", "NJ", "NY", "CT", "RI", "MA", "NH", "ENG", "FRA"],
         "aliases": {"ME": "MA", "WV": "VA", "DC": "MD"}}
      ]
    },
    "2026-12": {
      "name": "Reindeer Games",
      "source": "https://velt.example/sprints/themes/zav-2026-12",
      "capturedAt": "2026-06-16",
      "hint": "Work the reindeer, Olive, Santa and Scrooge: a QSO counts when the logged name is the character's or the comment holds \"/\" and the name (\"/dasher\"); log \"/elf\" for an elf. Each is worth 5 points, once per band.",
      "points": [
        {"type": "checklist", "label": "Characters", "points": 5, "dedup": "perBand", "targets": [
          {"name": "Dasher", "detect": {"comment": "/dasher"}},
          {"name": "Dancer", "detect": {"comment": "/dancer"}},
          {"name": "Prancer", "detect": {"comment": "/prancer"}},
          {"name": "Vixen", "detect": {"comment": "/vixen"}},
          {"name": "Comet", "detect": {"comment": "/comet"}},
          {"name": "Cupid", "detect": {"comment": "/cupid"}},
          {"name": "Donner", "detect": {"comment": "/donner"}},
          {"name": "Blitzen", "detect": {"comment": "/blitzen"}},
          {"name": "Rudolph", "detect": {"comment": "/rudolph"}},
          {"name": "Olive", "detect": {"comment": "/olive"}},
          {"name": "Santa", "detect": {"comment": "/santa"}},
          {"name": "Scrooge", "detect": {"comment": "/scrooge"}}
        ]},
        {"type": "marker", "label": "Elves", "points": 5, "dedup": "perBand", "markers": ["/elf"]}
      ]
    }
  },
  "VELT-VQP": {
    "2026-06": {
      "name": "VELT QSO Party",
      "source": "https://velt.example/sprints/themes/vqp-2026-06",
      "capturedAt": "2026-06-16",
      "hint": "Every unique four-character grid square you work is worth 5 points, once whatever the band. No comment marker is needed.",
      "points": [
        {"type": "uniqueGrid", "label": "Unique grids", "points": 5}
      ]
    }
  }
})json";

}  // namespace

// The constant has internal linkage, so other files reach the text through this function. The view
// points at a string literal, which lives as long as the program: the caller frees nothing and may
// keep the view. Parse copies what it reads into strings of its own, so a registry built from this
// text holds no pointers into it.
std::string_view BuiltinRegistryText() { return kBuiltin; }

}  // namespace velt::themes
