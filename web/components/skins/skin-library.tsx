"use client";
// The pieces of the skin library: cards, rows, the actions menu, tiles and account-skin cards.
import { useRef, useState, type KeyboardEvent } from "react";
import { Ban, Check, MoreHorizontal, Star } from "lucide-react";
import { DropdownMenu, DropdownMenuItem, DropdownMenuSeparator } from "@/components/ui/dropdown-menu";
import { Button } from "@/components/ui/controls";
import type { AccountSkin, SavedSkinView } from "@/lib/api";
import { cn } from "@/lib/cn";
import { shownTextureUrl } from "@/lib/format";
import { CapeIcon, SkinBodyIcon, SkinFaceIcon } from "./skin-icons";

export const displayName = (skin: Pick<SavedSkinView, "name">) => skin.name ?? "Untitled";
const capitalize = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export type LibraryTab = "my" | "favorites" | "account" | "import";
export type LibrarySort = "recent" | "name";

// The skins a library tab lists: favourites only on "favorites", the search, then the sort (stable).
export function listedSkins(
  skins: readonly SavedSkinView[],
  tab: LibraryTab,
  search: string,
  sort: LibrarySort,
): SavedSkinView[] {
  let list = tab === "favorites" ? skins.filter((s) => s.favorite) : [...skins];
  const needle = search.trim().toLowerCase();
  if (needle) list = list.filter((s) => (s.name ?? "untitled").toLowerCase().includes(needle));
  const indexed = list.map((s, i) => ({ s, i }));
  indexed.sort((a, b) => {
    const d =
      sort === "recent" ? b.s.added_at - a.s.added_at : (a.s.name ?? "").localeCompare(b.s.name ?? "");
    return d !== 0 ? d : a.i - b.i;
  });
  return indexed.map((x) => x.s);
}

export interface SkinCallbacks {
  onSelect: () => void;
  onRename: (name: string) => void;
  onToggleFavorite: () => void;
  onExport: () => void;
  onDelete: () => void;
}

// The name, or a field while renaming in place.
function useRename(skin: SavedSkinView, onRename: (name: string) => void) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const cancelled = useRef(false);
  const start = () => {
    cancelled.current = false;
    setText(skin.name ?? "");
    setEditing(true);
  };
  const finish = () => {
    if (!editing) return;
    setEditing(false);
    if (cancelled.current) return;
    const name = text.trim();
    if (name && name !== skin.name) onRename(name);
  };
  const field = editing ? (
    <input
      autoFocus
      aria-label="Skin name"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish();
        } else if (e.key === "Escape") {
          e.preventDefault();
          cancelled.current = true;
          setText(skin.name ?? "");
          setEditing(false);
        }
      }}
      onBlur={finish}
      className="w-full rounded-md border border-accent bg-black/40 px-2 py-0.5 text-sm outline-none"
    />
  ) : null;
  return { editing, start, field };
}

export function SkinActionsMenu({
  skin,
  isActive,
  bare = false,
  onSelect,
  onRenameStart,
  onToggleFavorite,
  onExport,
  onDelete,
}: {
  skin: SavedSkinView;
  isActive: boolean;
  bare?: boolean;
  onSelect: () => void;
  onRenameStart: () => void;
  onToggleFavorite: () => void;
  onExport: () => void;
  onDelete: () => void;
}) {
  return (
    <DropdownMenu
      align="end"
      trigger={({ open, toggle }) => (
        <button
          type="button"
          title="More"
          aria-label="More"
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={(e) => {
            e.stopPropagation();
            toggle();
          }}
          className={cn(
            "flex h-7 w-7 items-center justify-center rounded-lg text-muted hover:text-foreground",
            !bare && "border border-border hover:bg-white/5",
          )}
        >
          <MoreHorizontal size={16} />
        </button>
      )}
    >
      {!isActive && <DropdownMenuItem onSelect={onSelect}>Set as active</DropdownMenuItem>}
      <DropdownMenuItem onSelect={onToggleFavorite}>{skin.favorite ? "Remove favorite" : "Add to favorites"}</DropdownMenuItem>
      <DropdownMenuItem onSelect={onRenameStart}>Rename</DropdownMenuItem>
      <DropdownMenuItem onSelect={onExport}>Save as file</DropdownMenuItem>
      <DropdownMenuSeparator />
      <DropdownMenuItem danger onSelect={onDelete}>
        Delete
      </DropdownMenuItem>
    </DropdownMenu>
  );
}

export function SkinCard({ skin, active, ...cb }: { skin: SavedSkinView; active: boolean } & SkinCallbacks) {
  const rename = useRename(skin, cb.onRename);
  return (
    <div data-testid="skin-card" data-skin-id={skin.id} className="glass-card relative flex flex-col rounded-2xl p-3">
      <button
        type="button"
        onClick={cb.onSelect}
        aria-label={rename.editing ? "Select this skin" : `${displayName(skin)}${active ? " (current)" : ""}`}
        className="flex flex-col items-center gap-2 rounded-xl p-1 text-center"
      >
        <SkinBodyIcon src={skin.data_url} variant={skin.variant} size={104} />
        {!rename.editing && <span className="w-full truncate text-sm font-semibold">{displayName(skin)}</span>}
        {active && !rename.editing && <span className="text-xs text-accent">Current</span>}
      </button>
      {rename.field}
      {active && (
        <span className="absolute left-2 top-2 flex h-5 w-5 items-center justify-center rounded-full bg-accent text-white">
          <Check size={12} />
        </span>
      )}
      <div className="absolute right-2 top-2">
        <SkinActionsMenu
          bare
          skin={skin}
          isActive={active}
          onSelect={cb.onSelect}
          onRenameStart={rename.start}
          onToggleFavorite={cb.onToggleFavorite}
          onExport={cb.onExport}
          onDelete={cb.onDelete}
        />
      </div>
    </div>
  );
}

export function SkinRow({ skin, active, ...cb }: { skin: SavedSkinView; active: boolean } & SkinCallbacks) {
  const rename = useRename(skin, cb.onRename);
  return (
    <div data-testid="skin-row" data-skin-id={skin.id} className="glass-card flex items-center gap-3 rounded-xl px-3 py-2">
      <button
        type="button"
        title={skin.favorite ? "Unfavorite" : "Favorite"}
        aria-label={skin.favorite ? "Unfavorite" : "Favorite"}
        aria-pressed={skin.favorite}
        onClick={cb.onToggleFavorite}
        className={cn("shrink-0", skin.favorite ? "text-warning" : "text-muted hover:text-foreground")}
      >
        <Star size={16} fill={skin.favorite ? "currentColor" : "none"} />
      </button>
      {rename.editing ? (
        <div className="flex min-w-0 flex-1 items-center gap-3">
          <SkinFaceIcon src={skin.data_url} size={36} className="rounded-md" />
          {rename.field}
        </div>
      ) : (
        <button type="button" onClick={cb.onSelect} className="flex min-w-0 flex-1 items-center gap-3 text-left">
          <SkinFaceIcon src={skin.data_url} size={36} className="rounded-md" />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-semibold">{displayName(skin)}</span>
            <span className="block text-xs text-muted">{capitalize(skin.variant)}</span>
          </span>
        </button>
      )}
      {active && <span className="rounded-full bg-accent/20 px-2 py-0.5 text-[10px] font-semibold text-accent">Active</span>}
      <SkinActionsMenu
        skin={skin}
        isActive={active}
        onSelect={cb.onSelect}
        onRenameStart={rename.start}
        onToggleFavorite={cb.onToggleFavorite}
        onExport={cb.onExport}
        onDelete={cb.onDelete}
      />
    </div>
  );
}

export function SkinTile({
  active,
  label,
  iconSrc,
  iconKind = "skin",
  variant = "classic",
  onClick,
}: {
  active: boolean;
  label: string;
  iconSrc?: string | null;
  iconKind?: "skin" | "cape" | "none";
  variant?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-pressed={active}
      onClick={onClick}
      data-testid="skin-tile"
      className={cn(
        "glass-card relative flex w-28 flex-col items-center gap-2 rounded-xl p-3",
        active && "ring-2 ring-accent",
      )}
    >
      {iconKind === "cape" && iconSrc ? (
        <CapeIcon src={iconSrc} width={22} height={35} />
      ) : iconKind === "none" ? (
        <Ban size={28} className="text-muted" />
      ) : (
        <SkinBodyIcon src={iconSrc ?? ""} variant={variant} size={72} />
      )}
      {label && <span className="w-full truncate text-center text-xs font-semibold">{label}</span>}
      {active && (
        <span className="absolute right-1.5 top-1.5 flex h-4 w-4 items-center justify-center rounded-full bg-accent text-white">
          <Check size={10} />
        </span>
      )}
    </button>
  );
}

export function AccountSkinCard({ skin, saving, onSave }: { skin: AccountSkin; saving: boolean; onSave: () => void }) {
  return (
    <div data-testid="account-skin-card" className="glass-card flex flex-col items-center gap-2 rounded-2xl p-3">
      <SkinBodyIcon src={shownTextureUrl(skin.url)} variant={skin.variant} size={96} />
      <div className="flex flex-wrap justify-center gap-1">
        <span className="rounded-full bg-white/10 px-2 py-0.5 text-[10px] font-semibold">{capitalize(skin.variant)}</span>
        {skin.active && (
          <span className="rounded-full bg-accent/20 px-2 py-0.5 text-[10px] font-semibold text-accent">
            Active on account
          </span>
        )}
      </div>
      <Button size="sm" variant="ghost" disabled={saving} onClick={onSave}>
        {saving ? "Saving..." : "Save to library"}
      </Button>
    </div>
  );
}
