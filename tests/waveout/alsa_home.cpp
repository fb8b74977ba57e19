/*
 * Builds a fresh HOME holding an .asoundrc that defines the test PCMs, and names every file they
 * write inside that directory. The path helpers all build on g_home, so alsa_home_setup must run
 * before any of them is used.
 */
#include "alsa_home.h"

#include "harness.h"
#include "paced_home.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string g_home;

}  // namespace

bool alsa_home_setup()
{
    g_home = make_temp_dir();
    if (g_home.empty())
        return false;
    FILE* rc = fopen((g_home + "/.asoundrc").c_str(), "w");
    if (!rc)
        return false;
    // Each PCM's output file and the paced PCM's stats and fault paths are fixed into the
    // configuration here, so they must match what the helpers below return later.
    fprintf(rc,
            "pcm.!default { type file; slave.pcm \"null\"; file \"%s\"; format \"raw\" }\n"
            "pcm.qz_named { type file; slave.pcm \"null\"; file \"%s\"; format \"raw\" }\n"
            "pcm.qz_integer { type file; file \"%s\"; format \"raw\";"
            " slave.pcm { type linear; slave { pcm \"null\"; format S16_LE } } }\n"
            "pcm_type.qzpaced { lib \"%s\" }\n"
            "pcm.qz_paced { type qzpaced; file \"%s\"; stats \"%s\"; fault \"%s\" }\n",
            alsa_output("default").c_str(), alsa_output("qz_named").c_str(), alsa_output("qz_integer").c_str(),
            QZ_PACED_PLUGIN, alsa_output("qz_paced").c_str(), paced_stats().c_str(), paced_fault().c_str());
    fclose(rc);
    // HOME changes only once the file is complete and closed.
    return setenv("HOME", g_home.c_str(), 1) == 0;
}

std::string alsa_output(const char* pcm)
{
    return g_home + "/" + pcm + ".raw";
}

std::string paced_stats()
{
    return g_home + "/qz_paced.stats";
}

std::string paced_fault()
{
    return g_home + "/qz_paced.fault";
}

void set_paced_fault(const char* word)
{
    set_paced_fault(paced_fault(), word);
}

void alsa_home_remove()
{
    remove_tree(g_home);
}
