"use client";
// The skins page: the 3D preview of the worn skin, the saved-skin library, the account's skins and capes,
// imports, and the MineSkin hand-off for offline accounts.
import { useRef, useState, type DragEvent } from "react";
import { ExternalLink, LayoutGrid, List, Plus, RotateCcw, Upload } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { failureText, type SavedSkinView } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { NAMEMC_BASE } from "@/lib/endpoints";
import { shownTextureUrl, skinNameFromFile } from "@/lib/format";
import { useSession } from "@/lib/query/accounts";
import {
  useAccountSkins,
  useAddSkin,
  useAddSkinBytes,
  useAddSkinFromUrl,
  useClearActiveCape,
  useClearActiveSkin,
  useDeleteSkin,
  useExportSkin,
  useImportSkinByUsername,
  useOwnedCapes,
  usePlayerHead,
  usePlayerHeadLoader,
  useRenameSkin,
  useSelectSkin,
  useSetActiveCape,
  useSetSkinFavorite,
  useSkin,
  useSkinLibrary,
} from "@/lib/query/skins";
import { toast } from "@/lib/stores/toast-store";
import { MineSkinHandoff } from "./mineskin-handoff";
import {
  AccountSkinCard,
  SkinCard,
  SkinRow,
  SkinTile,
  listedSkins,
  type LibrarySort,
  type LibraryTab,
} from "./skin-library";
import { SkinPreview, type SkinPose, type SkinPreviewHandle } from "./skin-preview";

// Pictures of the player-head service, which the native side fetches. Until its copy comes (offline, or the
// service unreachable) a tile, and the preview in Steve's place, wear the site's own stand-in of that model.
export const DEFAULT_SKINS = [
  { id: "steve", label: "Steve", path: "/skin/MHF_Steve", variant: "classic", standIn: "/skins/classic.png" },
  { id: "alex", label: "Alex", path: "/skin/MHF_Alex", variant: "slim", standIn: "/skins/slim.png" },
] as const;

type DefaultSkin = (typeof DEFAULT_SKINS)[number];

function DefaultSkinTile({ skin, loading, onAdd }: { skin: DefaultSkin; loading: boolean; onAdd: () => void }) {
  const picture = usePlayerHead(skin.path).data ?? skin.standIn;
  return (
    <SkinTile
      active={false}
      label={loading ? "Loading..." : skin.label}
      iconSrc={picture}
      variant={skin.variant}
      onClick={onAdd}
    />
  );
}

// The bytes of a "data:<type>;base64," address.
function dataUrlBytes(url: string): Uint8Array {
  const text = atob(url.slice(url.indexOf(",") + 1));
  return Uint8Array.from(text, (ch) => ch.charCodeAt(0));
}

const TABS: { id: LibraryTab; label: string }[] = [
  { id: "my", label: "My Skins" },
  { id: "favorites", label: "Favorites" },
  { id: "account", label: "Account Skins" },
  { id: "import", label: "Import" },
];

const POSES: { id: SkinPose; label: string }[] = [
  { id: "idle", label: "Idle" },
  { id: "walking", label: "Walk" },
  { id: "running", label: "Run" },
  { id: "waving", label: "Wave" },
  { id: "still", label: "Still" },
];

type Variant = "classic" | "slim";

export function SkinsPage() {
  const session = useSession().data ?? null;
  const microsoft = session?.session_type === "microsoft";
  const profileId = session?.profile.id ?? null;

  const library = useSkinLibrary(profileId);
  const current = useSkin(microsoft ? profileId : null);
  const accountSkins = useAccountSkins(microsoft);
  const capes = useOwnedCapes(microsoft);

  const addSkin = useAddSkin(profileId);
  const addBytes = useAddSkinBytes(profileId);
  const addFromUrl = useAddSkinFromUrl(profileId);
  const importByName = useImportSkinByUsername(profileId);
  const select = useSelectSkin(profileId);
  const rename = useRenameSkin(profileId);
  const favorite = useSetSkinFavorite(profileId);
  const remove = useDeleteSkin(profileId);
  const clearActive = useClearActiveSkin(profileId);
  const exportSkin = useExportSkin(profileId);
  const setCape = useSetActiveCape();
  const clearCape = useClearActiveCape();

  const [tab, setTab] = useState<LibraryTab>("my");
  const [view, setView] = useState<"grid" | "list">("grid");
  const [sort, setSort] = useState<LibrarySort>("recent");
  const [search, setSearch] = useState("");
  const [uploadModel, setUploadModel] = useState<Variant>("classic");
  const [pose, setPose] = useState<SkinPose>("idle");
  const [dragOver, setDragOver] = useState(false);
  const [defaultLoading, setDefaultLoading] = useState<string | null>(null);
  const [accountSaving, setAccountSaving] = useState<string | null>(null);
  const [username, setUsername] = useState("");
  const [link, setLink] = useState("");
  const preview = useRef<SkinPreviewHandle | null>(null);
  const steve = usePlayerHead(DEFAULT_SKINS[0].path).data ?? DEFAULT_SKINS[0].standIn;
  const loadPlayerHead = usePlayerHeadLoader();

  if (!session || !profileId) return null;

  const skins = library.data?.skins ?? [];
  const activeId = library.data?.active_id ?? null;
  const active = skins.find((s) => s.id === activeId) ?? null;
  const favourites = skins.filter((s) => s.favorite).length;

  const skinUrl = active?.data_url ?? (microsoft ? shownTextureUrl(current.data?.url) : null) ?? steve;
  const variant: Variant =
    (active?.variant as Variant | undefined) ?? (microsoft && current.data ? current.data.variant : "classic");
  const capeUrl = microsoft ? shownTextureUrl(capes.data?.find((c) => c.active)?.url) : null;

  // Every add path: the add, then the new skin becomes the active one.
  const addThenSelect = async (add: () => Promise<{ id: string }>, success: string | null, fallback: string) => {
    try {
      const added = await add();
      await select.mutateAsync(added.id);
      if (success) toast.success(success);
    } catch (reason) {
      toast.error(failureText(reason, fallback));
    }
  };

  const addFromFile = async () => {
    let path: string | null;
    try {
      path = await getHost().dialog.open({ filters: [{ name: "Skin", extensions: ["png"] }] });
    } catch {
      return;
    }
    if (!path) return;
    const filePath = path;
    await addThenSelect(
      () => addSkin.mutateAsync({ filePath, variant: uploadModel, name: skinNameFromFile(filePath) }),
      "Skin added.",
      "Couldn't add that skin.",
    );
  };

  const drop = async (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    const file = e.dataTransfer.files?.[0];
    if (!file) return;
    await addThenSelect(
      async () =>
        addBytes.mutateAsync({
          bytes: new Uint8Array(await file.arrayBuffer()),
          variant: uploadModel,
          name: skinNameFromFile(file.name),
        }),
      "Skin added.",
      "Couldn't add that skin.",
    );
  };

  const addDefault = async (d: DefaultSkin) => {
    setDefaultLoading(d.id);
    try {
      const bytes = dataUrlBytes(await loadPlayerHead(d.path));
      const added = await addBytes.mutateAsync({ bytes, variant: d.variant, name: d.label });
      await select.mutateAsync(added.id);
    } catch {
      toast.error("Couldn't load that default skin. Check your connection.");
    } finally {
      setDefaultLoading(null);
    }
  };

  const importName = async () => {
    const name = username.trim();
    if (!name) return;
    try {
      const added = await importByName.mutateAsync(name);
      await select.mutateAsync(added.id);
      setUsername("");
      toast.success(`Imported ${name}'s skin.`);
    } catch (reason) {
      toast.error(failureText(reason, "Couldn't import that skin."));
    }
  };

  const addLink = async () => {
    const url = link.trim();
    if (!url) return;
    try {
      const added = await addFromUrl.mutateAsync({ url, variant: uploadModel });
      await select.mutateAsync(added.id);
      setLink("");
      toast.success("Skin added.");
    } catch (reason) {
      toast.error(failureText(reason, "Couldn't add that skin. Check the link."));
    }
  };

  const saveAccountSkin = async (id: string, url: string, v: string) => {
    setAccountSaving(id);
    await addThenSelect(
      () => addFromUrl.mutateAsync({ url, variant: v }),
      "Saved to your skin library.",
      "Couldn't save that skin.",
    );
    setAccountSaving(null);
  };

  const exportToFile = async (skin: SavedSkinView) => {
    let destPath: string | null;
    try {
      destPath = await getHost().dialog.save({
        defaultPath: `${skin.name ?? "skin"}.png`,
        filters: [{ name: "PNG image", extensions: ["png"] }],
      });
    } catch {
      return;
    }
    if (!destPath) return;
    try {
      await exportSkin.mutateAsync({ skinId: skin.id, destPath });
      toast.success("Skin saved.");
    } catch (reason) {
      toast.error(failureText(reason, "Couldn't save that file."));
    }
  };

  const deleteSkin = async (skin: SavedSkinView) => {
    const wasActive = skin.id === activeId;
    try {
      await remove.mutateAsync(skin.id);
    } catch {
      return;
    }
    if (wasActive) await clearActive.mutateAsync().catch(() => undefined);
  };

  const quiet = () => undefined;
  const callbacks = (skin: SavedSkinView) => ({
    onSelect: () => select.mutate(skin.id, { onError: quiet }),
    onRename: (name: string) => rename.mutate({ skinId: skin.id, name }, { onError: quiet }),
    onToggleFavorite: () => favorite.mutate({ skinId: skin.id, favorite: !skin.favorite }, { onError: quiet }),
    onExport: () => void exportToFile(skin),
    onDelete: () => void deleteSkin(skin),
  });

  const listed = listedSkins(skins, tab, search, sort);
  const emptyText =
    tab === "favorites" ? "No favorites yet — star a skin to pin it here." : "No skins yet — add one to get started.";

  const defaults = (
    <section className="mt-6">
      <h3 className="mb-3 text-sm font-bold">Default skins</h3>
      <div className="flex flex-wrap gap-3">
        {DEFAULT_SKINS.map((d) => (
          <DefaultSkinTile key={d.id} skin={d} loading={defaultLoading === d.id} onAdd={() => void addDefault(d)} />
        ))}
      </div>
    </section>
  );

  let body;
  if (tab === "my" || tab === "favorites") {
    body = (
      <>
        <div className="flex flex-wrap items-center gap-2">
          <input
            type="search"
            aria-label="Search skins"
            placeholder="Search skins..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="h-9 min-w-0 flex-1 rounded-xl border border-border bg-white/5 px-3 text-sm outline-none focus:border-accent"
          />
          <div className="flex rounded-xl border border-border p-0.5">
            {(
              [
                ["grid", "Grid view", LayoutGrid],
                ["list", "List view", List],
              ] as const
            ).map(([id, title, Icon]) => (
              <button
                key={id}
                type="button"
                title={title}
                aria-label={title}
                aria-pressed={view === id}
                onClick={() => setView(id)}
                className={cn("rounded-lg p-1.5", view === id ? "bg-accent/20 text-accent" : "text-muted")}
              >
                <Icon size={16} />
              </button>
            ))}
          </div>
          <select
            aria-label="Sort skins"
            value={sort}
            onChange={(e) => setSort(e.target.value as LibrarySort)}
            className="h-9 rounded-xl border border-border bg-surface px-2 text-sm"
          >
            <option value="recent">Recently added</option>
            <option value="name">Name</option>
          </select>
        </div>
        <p data-testid="skin-count" className="mt-3 text-xs text-muted">
          {tab === "my" ? "All" : "Favorite"} skins ({listed.length})
        </p>
        {view === "grid" ? (
          <div className="mt-3 grid grid-cols-[repeat(auto-fill,minmax(140px,1fr))] gap-3">
            {tab === "my" && (
              <button
                type="button"
                data-testid="add-skin-tile"
                onClick={() => void addFromFile()}
                onDragOver={(e) => {
                  e.preventDefault();
                  setDragOver(true);
                }}
                onDragLeave={() => setDragOver(false)}
                onDrop={(e) => void drop(e)}
                className={cn(
                  "flex min-h-[180px] flex-col items-center justify-center gap-1 rounded-2xl border-2 border-dashed text-sm",
                  dragOver ? "border-accent bg-accent/10 text-accent" : "border-border text-muted hover:border-border-strong",
                )}
              >
                <Plus size={24} />
                <span className="font-semibold">Add skin</span>
                <span className="text-xs">Drag and drop</span>
              </button>
            )}
            {listed.map((s) => (
              <SkinCard key={s.id} skin={s} active={s.id === activeId} {...callbacks(s)} />
            ))}
            {tab === "favorites" && listed.length === 0 && (
              <p className="col-span-full text-sm text-muted">{emptyText}</p>
            )}
          </div>
        ) : (
          <div className="mt-3 flex flex-col gap-2">
            {listed.map((s) => (
              <SkinRow key={s.id} skin={s} active={s.id === activeId} {...callbacks(s)} />
            ))}
            {listed.length === 0 && <p className="text-sm text-muted">{emptyText}</p>}
          </div>
        )}
        {tab === "my" && defaults}
      </>
    );
  } else if (tab === "account") {
    body = !microsoft ? (
      <p className="text-sm text-muted">Sign in with a Microsoft account to see your account&apos;s skin and cape history.</p>
    ) : (
      <>
        <section>
          <h3 className="mb-3 text-sm font-bold">Skins on this account</h3>
          {accountSkins.isLoading ? (
            <p className="text-sm text-muted">Loading...</p>
          ) : (accountSkins.data ?? []).length === 0 ? (
            <p className="text-sm text-muted">Mojang hasn&apos;t recorded any skins for this account yet.</p>
          ) : (
            <div className="grid grid-cols-[repeat(auto-fill,minmax(140px,1fr))] gap-3">
              {accountSkins.data!.map((s) => (
                <AccountSkinCard
                  key={s.id}
                  skin={s}
                  saving={accountSaving === s.id}
                  onSave={() => void saveAccountSkin(s.id, s.url, s.variant)}
                />
              ))}
            </div>
          )}
        </section>
        <section className="mt-6">
          <h3 className="mb-3 text-sm font-bold">Capes</h3>
          {capes.isLoading ? (
            <p className="text-sm text-muted">Loading capes...</p>
          ) : (capes.data ?? []).length === 0 ? (
            <p className="text-sm text-muted">This account doesn&apos;t own any capes yet.</p>
          ) : (
            <div className="flex flex-wrap gap-3">
              <SkinTile
                active={!capes.data!.some((c) => c.active)}
                label="No cape"
                iconKind="none"
                onClick={() => clearCape.mutate(undefined, { onError: quiet })}
              />
              {capes.data!.map((c) => (
                <SkinTile
                  key={c.id}
                  active={c.active}
                  label={c.alias}
                  iconKind="cape"
                  iconSrc={shownTextureUrl(c.url)}
                  onClick={() => setCape.mutate(c.id, { onError: quiet })}
                />
              ))}
            </div>
          )}
        </section>
      </>
    );
  } else {
    body = (
      <div className="flex flex-col gap-4">
        <div className="glass-panel rounded-2xl p-5">
          <h3 className="text-sm font-bold">Import by username</h3>
          <p className="mt-1 text-xs text-muted">Pulls that player&apos;s current skin straight from Mojang.</p>
          <div className="mt-3 flex gap-2">
            <input
              aria-label="Minecraft username"
              placeholder="Minecraft username..."
              value={username}
              onChange={(e) => setUsername(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && username.trim()) void importName();
              }}
              className="h-10 min-w-0 flex-1 rounded-xl border border-border bg-white/5 px-3 text-sm outline-none focus:border-accent"
            />
            <Button disabled={!username.trim() || importByName.isPending} onClick={() => void importName()}>
              {importByName.isPending ? "Importing..." : "Import"}
            </Button>
          </div>
        </div>
        <div className="glass-panel rounded-2xl p-5">
          <h3 className="text-sm font-bold">Import from a direct link</h3>
          <p className="mt-1 text-xs text-muted">Paste a direct .png skin URL (from Modrinth, a skin site, etc).</p>
          <div className="mt-3 flex gap-2">
            <input
              aria-label="Skin link"
              placeholder="https://.../skin.png"
              value={link}
              onChange={(e) => setLink(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && link.trim()) void addLink();
              }}
              className="h-10 min-w-0 flex-1 rounded-xl border border-border bg-white/5 px-3 text-sm outline-none focus:border-accent"
            />
            <Button disabled={!link.trim() || addFromUrl.isPending} onClick={() => void addLink()}>
              {addFromUrl.isPending ? "Adding..." : "Add"}
            </Button>
          </div>
        </div>
        <div className="glass-panel rounded-2xl p-5">
          <h3 className="text-sm font-bold">Discover more skins</h3>
          <p className="mt-1 text-xs text-muted">
            Browse NameMC&apos;s public skin gallery in your browser, then import one by its direct link above.
          </p>
          <Button
            variant="ghost"
            className="mt-3"
            onClick={() => void getHost().shell.open(`${NAMEMC_BASE}/minecraft-skins`).catch(quiet)}
          >
            <ExternalLink size={14} />
            Open NameMC
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6 p-6">
      <div>
        <h1 className="text-2xl font-bold">Skins</h1>
        <p data-testid="skins-summary" className="mt-1 text-sm text-muted">
          {[
            `${skins.length} saved`,
            favourites > 0 ? `${favourites} favorited` : null,
            microsoft ? "Microsoft account" : "Offline session",
          ]
            .filter(Boolean)
            .join(" · ")}
        </p>
      </div>
      <div className="flex flex-col gap-6 lg:flex-row">
        <aside className="glass-panel flex w-full shrink-0 flex-col items-center gap-3 rounded-2xl p-5 lg:w-[300px]">
          <span className="rounded-md bg-black/50 px-2 py-0.5 text-sm font-semibold">{session.profile.name}</span>
          <SkinPreview skinUrl={skinUrl} variant={variant} capeUrl={capeUrl} pose={pose} handleRef={preview} />
          <div role="group" aria-label="Pose" className="flex flex-wrap justify-center gap-1">
            {POSES.map((p) => (
              <button
                key={p.id}
                type="button"
                title={p.label}
                aria-pressed={pose === p.id}
                onClick={() => setPose(p.id)}
                className={cn(
                  "rounded-lg px-2 py-1 text-xs font-semibold",
                  pose === p.id ? "bg-accent/20 text-accent" : "text-muted hover:text-foreground",
                )}
              >
                {p.label}
              </button>
            ))}
            <button
              type="button"
              title="Reset view"
              aria-label="Reset view"
              onClick={() => preview.current?.resetView()}
              className="rounded-lg px-2 py-1 text-muted hover:text-foreground"
            >
              <RotateCcw size={14} />
            </button>
          </div>
          <p className="text-xs text-muted">Drag to rotate · scroll to zoom</p>
          <Button className="w-full" disabled={addSkin.isPending} onClick={() => void addFromFile()}>
            <Upload size={14} />
            Upload skin
          </Button>
          <div role="group" aria-label="Model of new skins" className="flex w-full rounded-xl border border-border p-0.5">
            {(["classic", "slim"] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={uploadModel === m}
                onClick={() => setUploadModel(m)}
                className={cn(
                  "flex-1 rounded-lg py-1.5 text-xs font-semibold",
                  uploadModel === m ? "bg-accent/20 text-accent" : "text-muted",
                )}
              >
                {m === "classic" ? "Classic" : "Slim"}
              </button>
            ))}
          </div>
          {!microsoft && <MineSkinHandoff profileId={profileId} skin={active} />}
        </aside>
        <section className="min-w-0 flex-1">
          <div role="tablist" aria-label="Skin library" className="mb-4 flex gap-1">
            {TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={tab === t.id}
                onClick={() => setTab(t.id)}
                className={cn(
                  "rounded-xl px-3 py-2 text-sm font-semibold",
                  tab === t.id ? "bg-accent/15 text-accent" : "text-muted hover:text-foreground",
                )}
              >
                {t.label}
              </button>
            ))}
          </div>
          {body}
        </section>
      </div>
    </div>
  );
}

